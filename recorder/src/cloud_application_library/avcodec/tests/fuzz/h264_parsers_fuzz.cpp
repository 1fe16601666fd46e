// libFuzzer entry for the byte-stream parsers that read other participants'
// frames. Built by the fuzz preset and run for a bounded time, e.g.
//   scripts/fuzz (or build/fuzz/.../avcodec_h264_fuzz -max_total_time=60)
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cloud_application_library/avcodec/common/h264_helpers.h"
#include "cloud_application_library/avcodec/nodes/format/ffmpeg_utils.h"
#include "mp4/mp4_writer.h"

extern "C" {
#include <libavutil/mem.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exact-size copy so any read past the input trips the sanitizer.
  std::vector<unsigned char> bytes(data, data + size);
  const int length = static_cast<int>(size > 1 << 20 ? 1 << 20 : size);

  unsigned int type = 0;
  const unsigned char* nal = nullptr;
  int nal_length = 0;
  for (unsigned int wanted : {5u, 7u, 8u}) {
    tavro::recording::parse_264_specific_nalu(bytes.data(), length, &type, &nal, &nal_length,
                                              wanted);
  }
  int id = 0, w = 0, h = 0;
  tavro::recording::parse_sps_info(bytes.data(), length, &id, &w, &h);
  unsigned char sps[64];
  tavro::recording::VideoFrameInfo info;
  tavro::recording::parse_video_frame(107, bytes.data(), static_cast<unsigned>(length), sps,
                                      sizeof(sps), 0, 0, info);

  uint8_t* out = nullptr;
  int out_size = length;
  if (tavro::avcodec::ff_avc_write_annexb_extradata(bytes.data(), &out, &out_size) == 0) {
    av_free(out);
  }
  const uint8_t* p = bytes.data();
  const uint8_t* end = p + bytes.size();
  while ((p = tavro::avcodec::ff_avc_find_startcode(p, end)) < end) p += 3;

  std::string first, second;
  tavro::avcodec::SplitParameterSets(bytes.data(), bytes.size(), tavro::avcodec::CODEC_H264,
                                     first, second);
  std::vector<uint8_t> sample;
  MP4AnnexBToLengthPrefixed(bytes.data(), bytes.size(), &sample);
  return 0;
}
