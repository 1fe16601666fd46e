// Both decoders take text from the pipe: they must never crash or throw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core_service/tobrisk/layout_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tavro::recording::VideoMixingLayout2 layout;
  if (tavro::recording::LayoutEncoder::DecodeLayout(layout, text)) {
    tavro::recording::LayoutEncoder::EncodeLayout(layout);
  }
  std::vector<tavro::recording::WatermarkConfig2> configs;
  tavro::recording::LayoutEncoder::DecodeWatermarkConfigs(configs, text);
  return 0;
}
