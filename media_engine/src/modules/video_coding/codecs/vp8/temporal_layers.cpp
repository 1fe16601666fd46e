#include "modules/video_coding/codecs/vp8/include/temporal_layers.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cassert>

namespace TavroRTC {

TemporalLayers* TemporalLayersFactory::Create(int temporalLayers, uint8_t initialTl0PicIdx) const {
  return new DefaultTemporalLayers(temporalLayers, initialTl0PicIdx);
}

const TemporalLayersFactory& TemporalLayersFactory::Default() {
  static const TemporalLayersFactory factory;
  return factory;
}

DefaultTemporalLayers::DefaultTemporalLayers(int numberOfTemporalLayers, uint8_t initialTl0PicIdx)
    : number_of_temporal_layers_(numberOfTemporalLayers), tl0_pic_idx_(initialTl0PicIdx) {
  assert(numberOfTemporalLayers >= 0 && numberOfTemporalLayers <= kMaxTemporalStreams);
}

int DefaultTemporalLayers::FlagsOfCode(int code) {
  constexpr int kNoRefGf = VP8_EFLAG_NO_REF_GF;
  constexpr int kNoRefArf = VP8_EFLAG_NO_REF_ARF;
  constexpr int kNoUpdLast = VP8_EFLAG_NO_UPD_LAST;
  constexpr int kNoUpdGf = VP8_EFLAG_NO_UPD_GF;
  constexpr int kNoUpdArf = VP8_EFLAG_NO_UPD_ARF;
  constexpr int kNoUpdEntropy = VP8_EFLAG_NO_UPD_ENTROPY;
  switch (code) {
    case 0:
      return kNoRefGf | kNoRefArf | kNoUpdGf | kNoUpdArf;
    case 1:
      return kNoUpdArf | kNoRefArf | kNoUpdLast | kNoRefGf;
    case 2:
      return kNoUpdArf | kNoRefArf | kNoUpdLast;
    case 3:
      return kNoUpdGf | kNoRefArf | kNoUpdLast | kNoRefGf;
    case 4:
      return kNoUpdGf | kNoUpdLast;
    case 5:
      return kNoUpdArf | kNoUpdGf | kNoUpdEntropy | kNoUpdLast;
    case 6:
      return kNoUpdArf | kNoUpdGf | kNoUpdEntropy | kNoUpdLast | kNoRefArf;
    case 7:
      return kNoUpdArf | kNoUpdGf | kNoUpdEntropy | kNoUpdLast | kNoRefGf;
    case 8:
      return kNoUpdArf | kNoUpdGf | kNoRefGf;
    case 9:
      return kNoUpdArf | kNoUpdLast | kNoRefGf;
    case 10:
      return kNoUpdArf | kNoUpdLast;
    case 11:
      return kNoUpdArf | kNoRefGf;
    case 12:
      return kNoUpdArf | kNoUpdGf;
    default:
      return 0;
  }
}

int DefaultTemporalLayers::EncodeFlags(uint32_t) {
  assert(number_of_temporal_layers_ > 0);
  assert(temporal_pattern_length_ > 0 && temporal_pattern_length_ <= kMaxTemporalPattern);
  ++pattern_idx_;
  return FlagsOfCode(temporal_pattern_[pattern_idx_ % temporal_pattern_length_]);
}

bool DefaultTemporalLayers::ConfigureBitrates(int bitrateKbit, int, int, vpx_codec_enc_cfg* cfg) {
  const unsigned b = static_cast<unsigned>(bitrateKbit);
  auto setIds = [this](std::initializer_list<uint32_t> ids) {
    temporal_ids_length_ = 0;
    for (uint32_t id : ids) temporal_ids_[temporal_ids_length_++] = id;
  };
  auto setPattern = [this](std::initializer_list<int> codes) {
    temporal_pattern_length_ = 0;
    for (int code : codes) temporal_pattern_[temporal_pattern_length_++] = code;
  };
  switch (number_of_temporal_layers_) {
    case 0:
    case 1:
      setIds({0});
      cfg->ts_number_layers = static_cast<unsigned>(number_of_temporal_layers_);
      cfg->ts_periodicity = 1;
      cfg->ts_target_bitrate[0] = b;
      cfg->ts_rate_decimator[0] = 1;
      setPattern({12});
      break;
    case 2:
      setIds({0, 1});
      cfg->ts_number_layers = 2;
      cfg->ts_periodicity = 2;
      cfg->ts_target_bitrate[0] = static_cast<unsigned>(bitrateKbit * 0.6);
      cfg->ts_target_bitrate[1] = b;
      cfg->ts_rate_decimator[0] = 2;
      cfg->ts_rate_decimator[1] = 1;
      setPattern({11, 9, 8, 10, 8, 10, 8, 5});
      break;
    case 3:
      setIds({0, 2, 1, 2});
      cfg->ts_number_layers = 3;
      cfg->ts_periodicity = 4;
      cfg->ts_target_bitrate[0] = static_cast<unsigned>(bitrateKbit * 0.4);
      cfg->ts_target_bitrate[1] = static_cast<unsigned>(bitrateKbit * 0.6);
      cfg->ts_target_bitrate[2] = b;
      cfg->ts_rate_decimator[0] = 4;
      cfg->ts_rate_decimator[1] = 2;
      cfg->ts_rate_decimator[2] = 1;
      setPattern({11, 7, 9, 5, 8, 5, 10, 5});
      break;
    case 4:
      setIds({0, 3, 2, 3, 1, 3, 2, 3});
      cfg->ts_number_layers = 4;
      cfg->ts_periodicity = 8;
      cfg->ts_target_bitrate[0] = static_cast<unsigned>(bitrateKbit * 0.25);
      cfg->ts_target_bitrate[1] = static_cast<unsigned>(bitrateKbit * 0.4);
      cfg->ts_target_bitrate[2] = static_cast<unsigned>(bitrateKbit * 0.6);
      cfg->ts_target_bitrate[3] = b;
      cfg->ts_rate_decimator[0] = 8;
      cfg->ts_rate_decimator[1] = 4;
      cfg->ts_rate_decimator[2] = 2;
      cfg->ts_rate_decimator[3] = 1;
      setPattern({0, 5, 3, 5, 1, 5, 4, 5, 0, 5, 4, 5, 2, 5, 4, 5});
      break;
    default:
      assert(false);
      return false;
  }
  for (int i = 0; i < temporal_ids_length_; ++i) cfg->ts_layer_id[i] = temporal_ids_[i];
  return true;
}

int DefaultTemporalLayers::CurrentLayerId() const {
  assert(temporal_ids_length_ > 0);
  return static_cast<int>(temporal_ids_[pattern_idx_ % temporal_ids_length_]);
}

void DefaultTemporalLayers::PopulateCodecSpecific(bool baseLayerSync, CodecSpecificInfoVP8* vp8Info,
                                                  uint32_t timestamp) {
  assert(number_of_temporal_layers_ > 0);
  assert(temporal_ids_length_ > 0);
  if (number_of_temporal_layers_ == 1) {
    vp8Info->temporalIdx = 0xFF;
    vp8Info->layerSync = false;
    vp8Info->tl0PicIdx = -1;
    return;
  }
  if (baseLayerSync) {
    vp8Info->temporalIdx = 0;
    vp8Info->layerSync = true;
  } else {
    vp8Info->temporalIdx = static_cast<uint8_t>(CurrentLayerId());
    const int code = temporal_pattern_[pattern_idx_ % temporal_pattern_length_];
    vp8Info->layerSync = code == 1 || code == 3 || code == 7 || code == 9 ||
                         (code == 5 && number_of_temporal_layers_ == 4);
  }
  if (vp8Info->temporalIdx != 0) {
    // The frame after a base-layer sync is always a layer sync.
    if (last_base_layer_sync_) vp8Info->layerSync = true;
  } else if (timestamp != timestamp_) {
    timestamp_ = timestamp;
    ++tl0_pic_idx_;
  }
  last_base_layer_sync_ = baseLayerSync;
  vp8Info->tl0PicIdx = tl0_pic_idx_;
}

}  // namespace TavroRTC
