// Which VP8 reference buffers each frame may use and update for one to four
// temporal layers, how the target bitrate is split between the layers, and
// the temporal fields of each encoded frame's codec-specific information.
#pragma once

#include <cstdint>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"

struct vpx_codec_enc_cfg;

namespace TavroRTC {

class TemporalLayers {
 public:
  virtual ~TemporalLayers() = default;
  virtual int EncodeFlags(uint32_t timestamp) = 0;
  virtual bool ConfigureBitrates(int bitrateKbit, int maxBitrateKbit, int framerate,
                                 vpx_codec_enc_cfg* cfg) = 0;
  virtual void PopulateCodecSpecific(bool baseLayerSync, CodecSpecificInfoVP8* vp8Info,
                                     uint32_t timestamp) = 0;
  virtual void Reserved() {}
  virtual int CurrentLayerId() const = 0;
};

// Makes the temporal-layers object of each encoder initialisation.
class TemporalLayersFactory {
 public:
  virtual ~TemporalLayersFactory() = default;
  virtual TemporalLayers* Create(int temporalLayers, uint8_t initialTl0PicIdx) const;
  // The process-wide default, made on first use.
  static const TemporalLayersFactory& Default();
};

class DefaultTemporalLayers : public TemporalLayers {
 public:
  static constexpr int kMaxTemporalStreams = 4;
  static constexpr int kMaxTemporalPattern = 16;

  DefaultTemporalLayers(int numberOfTemporalLayers, uint8_t initialTl0PicIdx);

  int EncodeFlags(uint32_t timestamp) override;
  bool ConfigureBitrates(int bitrateKbit, int maxBitrateKbit, int framerate,
                         vpx_codec_enc_cfg* cfg) override;
  void PopulateCodecSpecific(bool baseLayerSync, CodecSpecificInfoVP8* vp8Info,
                             uint32_t timestamp) override;
  int CurrentLayerId() const override;

  // The libvpx flags of a pattern code (0 above 12).
  static int FlagsOfCode(int code);

 private:
  int number_of_temporal_layers_;
  int temporal_ids_length_ = 0;
  uint32_t temporal_ids_[kMaxTemporalPattern] = {};
  int temporal_pattern_length_ = 0;
  int temporal_pattern_[kMaxTemporalPattern] = {};
  uint8_t tl0_pic_idx_;
  uint8_t pattern_idx_ = 255;
  uint32_t timestamp_ = 0;
  bool last_base_layer_sync_ = false;
};

}  // namespace TavroRTC
