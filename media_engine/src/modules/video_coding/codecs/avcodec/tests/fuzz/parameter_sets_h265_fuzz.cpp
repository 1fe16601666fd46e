// libFuzzer entry for the H.265 parameter sets: every NAL unit of the input
// is read and, when it is a VPS, SPS or PPS, parsed into one set of tables,
// so later units see the sets earlier ones stored.
#include <cstddef>
#include <cstdint>

#include "modules/video_coding/codecs/avcodec/nalu_h265.h"
#include "modules/video_coding/codecs/avcodec/parameter_sets_h265.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const int count = static_cast<int>(size);
  TavroRTC::NaluH265 nalu;
  TavroRTC::ParameterSetTablesH265 tables;
  int start = 0;
  while (start < count) {
    const int end = nalu.ReadAndConvert(data, count, start);
    if (end <= start) break;
    start = end;
    switch (nalu.nal_unit_type) {
      case 32:
        if (TavroRTC::VpsH265::Parse(tables.work_vps.get(), &nalu.bitstream) == 0) {
          tables.StoreVps();
        }
        break;
      case 33:
        if (TavroRTC::SpsH265::Parse(tables.work_sps.get(), &nalu.bitstream, tables.vps) == 0) {
          tables.StoreSps();
        }
        break;
      case 34:
        if (TavroRTC::PpsH265::Parse(tables.work_pps.get(), &nalu.bitstream, tables.sps) == 0) {
          tables.StorePps();
        }
        break;
      default:
        break;
    }
  }
  return 0;
}
