#include "modules/video_coding/codecs/avcodec/nalu_h265.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "modules/video_coding/codecs/avcodec/nalu_h264.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

void Incorrect(int check) {
  Trace::Add(kTraceDebug, kTraceVideo, 0, "Failed to parse: Incorrect bitstream. (%d)", check);
}

}  // namespace

int NaluH265::ReadOneNalu(const uint8_t* data, int count, int start) {
  if (data == nullptr || start < 0 || start >= count || data[start] != 0) {
    Incorrect(__LINE__);
    return -1;
  }
  int i = start;
  int zeros = 0;
  while (i < count && data[i] == 0) {
    ++zeros;
    ++i;
  }
  if (i >= count || data[i] != 1 || zeros < 2) {
    Incorrect(__LINE__);
    return -1;
  }
  const int header = i + 1;
  if (header >= count) {
    Incorrect(__LINE__);
    return -1;
  }
  if (data[header] & 0x80) {
    Trace::Add(kTraceDebug, kTraceVideo, 0, "Failed to parse: Nalu forbidden bit is 1. (%d)",
               __LINE__);
    return -1;
  }
  // The second header byte must exist, and at least one payload byte.
  const int end = header + 2 < count ? FindNextStartCode(data, count, header + 2) : count;
  if (end <= header + 2) {
    Trace::Add(kTraceDebug, kTraceVideo, 0, "Failed to parse: Nalu is empty. (%d)", __LINE__);
    return -1;
  }
  nal_unit_type = (data[header] >> 1) & 0x3F;
  nuh_layer_id = ((data[header] & 1) << 5) | (data[header + 1] >> 3);
  nuh_temporal_id_plus1 = data[header + 1] & 7;
  bitstream.bytes.assign(data + header + 2, data + end);
  bitstream.position = 0;
  bitstream.failed = false;
  return end;
}

int NaluH265::EbspToRbsp() {
  std::vector<uint8_t>& b = bitstream.bytes;
  if (b.empty()) {
    Trace::Add(kTraceDebug, kTraceVideo, 0, "Failed to parse: No EBSP bitstream. (%d)", __LINE__);
    return -1;
  }
  size_t out = 0;
  int zeros = 0;
  for (size_t in = 0; in < b.size(); ++in) {
    const uint8_t byte = b[in];
    if (zeros == 2) {
      if (byte < 3) {
        Incorrect(__LINE__);
        return -1;
      }
      if (byte == 3) {
        if (in + 1 == b.size()) {
          b[out++] = byte;
          break;
        }
        if (b[in + 1] > 3) {
          Trace::Add(kTraceDebug, kTraceVideo, 0,
                     "Failed to parse: Incorrect bitstream. 0 0 3 %x (%d)", b[in + 1], __LINE__);
          return -1;
        }
        zeros = 0;  // the 03 is dropped
        continue;
      }
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    b[out++] = byte;
  }
  b.resize(out);
  return static_cast<int>(out);
}

int NaluH265::RbspToSodb() {
  std::vector<uint8_t>& b = bitstream.bytes;
  while (!b.empty() && b.back() == 0) b.pop_back();
  return b.empty() ? -1 : static_cast<int>(b.size());
}

int NaluH265::NaluToSodb() {
  if (EbspToRbsp() < 0) {
    Trace::Add(kTraceDebug, kTraceVideo, 0, "Failed to parse: EbspToRbsp. (%d)", __LINE__);
    return -1;
  }
  if (RbspToSodb() < 0) {
    Trace::Add(kTraceDebug, kTraceVideo, 0, "Failed to parse: RbspToSodb. (%d)", __LINE__);
    return -1;
  }
  return 0;
}

int NaluH265::ReadAndConvert(const uint8_t* data, int count, int start) {
  const int end = ReadOneNalu(data, count, start);
  if (end < 0) {
    Trace::Add(kTraceDebug, kTraceVideo, 0, "Failed to parse: ReadOneNalu Failed. (%d)",
               __LINE__);
    return -1;
  }
  if (NaluToSodb() < 0) {
    Trace::Add(kTraceDebug, kTraceVideo, 0, "Failed to parse: NaluToSodb Failed. (%d)",
               __LINE__);
    return -1;
  }
  return end;
}

bool NaluH265::AppendNalUnit(uint8_t* out, uint32_t* out_length, uint32_t capacity) const {
  // The H.264 holder's framing steps are the same for these bits.
  NaluH264 framing;
  framing.bitstream = bitstream;
  framing.WriteTrailingBits();
  framing.RbspToEbsp();
  const std::vector<uint8_t>& body = framing.bitstream.bytes;
  const uint64_t need = uint64_t{*out_length} + 6 + body.size();
  if (need > capacity) return false;
  uint8_t* p = out + *out_length;
  p[0] = 0;
  p[1] = 0;
  p[2] = 0;
  p[3] = 1;
  p[4] = static_cast<uint8_t>(((nal_unit_type & 0x3F) << 1) | ((nuh_layer_id >> 5) & 1));
  p[5] = static_cast<uint8_t>(((nuh_layer_id & 0x1F) << 3) | (nuh_temporal_id_plus1 & 7));
  if (!body.empty()) std::memcpy(p + 6, body.data(), body.size());
  *out_length = static_cast<uint32_t>(need);
  return true;
}

}  // namespace TavroRTC
