// libFuzzer entry for the receiver's frame check: the input is a sequence of
// frames separated by DE AD BE EF, checked in order by one parser so the
// picture buffer, the POC history and the SEI store carry across frames.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/video_coding/codecs/avcodec/parser_h264.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  static const uint8_t kMarker[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  TavroRTC::ParserH264 parser;
  size_t begin = 0;
  uint32_t id = 1;
  while (begin <= size) {
    size_t end = begin;
    while (end + 4 <= size && !(data[end] == kMarker[0] && data[end + 1] == kMarker[1] &&
                                data[end + 2] == kMarker[2] && data[end + 3] == kMarker[3])) {
      ++end;
    }
    if (end + 4 > size) end = size;
    const std::vector<uint8_t> frame(data + begin, data + end);
    const uint32_t fallback = frame.empty() ? 0 : frame.back() % 4;
    parser.CheckFrame(frame.data(), static_cast<int>(frame.size()), id, fallback == 0 ? 0 : id - 1);
    ++id;
    parser.AllSlicesDecodable();
    parser.FirstReferenceFrameId();
    uint8_t taken[1024];
    parser.TakeSeiPayload(taken, sizeof(taken), 101);
    if (id % 7 == 0) parser.ResetDpb();
    begin = end + 4;
  }
  return 0;
}
