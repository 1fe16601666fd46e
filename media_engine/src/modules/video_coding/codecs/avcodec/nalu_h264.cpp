#include "modules/video_coding/codecs/avcodec/nalu_h264.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

void Incorrect(int value) {
  Trace::Add(kTraceDebug, kTraceVideo, 0, "Fail to parse: Incorrect bitstream. (%d)", value);
}

}  // namespace

int64_t FindNextStartCode(const uint8_t* data, int64_t length, int64_t from) {
  if (from < 0) from = 0;
  // memchr finds the 01 bytes many at a time; one is a code when the two
  // bytes before it (both at or after `from`) are zeros.
  int64_t j = from + 2;
  while (j < length) {
    const void* hit = std::memchr(data + j, 1, static_cast<size_t>(length - j));
    if (hit == nullptr) break;
    j = static_cast<const uint8_t*>(hit) - data;
    if (data[j - 1] == 0 && data[j - 2] == 0) {
      int64_t start = j - 2;
      while (start > from && data[start - 1] == 0) --start;
      return start;
    }
    ++j;
  }
  return length;
}

int NaluH264::ReadOneNalu(const uint8_t* data, int length, int start, int sliceBytes) {
  if (data == nullptr || start < 0 || start >= length || data[start] != 0) {
    Incorrect(114);
    return -1;
  }
  int i = start;
  int zeros = 0;
  while (i < length && data[i] == 0) {
    ++zeros;
    ++i;
  }
  if (i >= length || data[i] != 1 || zeros < 2) {
    Incorrect(114);
    return -1;
  }
  const int header_pos = i + 1;
  if (header_pos >= length) {
    Incorrect(124);
    return -1;
  }
  const int end = FindNextStartCode(data, length, header_pos + 1);
  const uint8_t header = data[header_pos];
  if (header & 0x80) {
    Trace::Add(kTraceDebug, kTraceVideo, 0, "Fail to parse: Nalu forbidden bit is 1. (%d)", 154);
    return -1;
  }
  if (end <= header_pos + 1) {
    Trace::Add(kTraceDebug, kTraceVideo, 0, "Fail to parse: Nalu is empty. (%d)", 161);
    return -1;
  }
  nal_ref_idc = header >> 5;
  nal_unit_type = header & 0x1F;
  int take = end;
  if (sliceBytes >= 0 && (nal_unit_type == 1 || nal_unit_type == 5) && end - (header_pos + 1) > sliceBytes)
    take = header_pos + 1 + sliceBytes;
  cut = take != end;
  bitstream.bytes.assign(data + header_pos + 1, data + take);
  bitstream.position = 0;
  bitstream.failed = false;
  return end;
}

int NaluH264::EbspToRbsp() {
  std::vector<uint8_t>& b = bitstream.bytes;
  if (b.empty()) {
    Trace::Add(kTraceDebug, kTraceVideo, 0, "Fail to parse: No EBSP bitstream. (%d)", 241);
    return -1;
  }
  size_t out = 0;
  int zeros = 0;
  for (size_t in = 0; in < b.size(); ++in) {
    const uint8_t byte = b[in];
    if (zeros == 2) {
      if (byte < 3) {
        Trace::Add(kTraceDebug, kTraceVideo, 0, "Fail to parse: Incorrect bitstream. 0 0 %x (%d)",
                   byte, 254);
        b.resize(out - 2);
        return 0;
      }
      if (byte == 3) {
        if (in + 1 == b.size()) {
          b[out++] = byte;
          break;
        }
        if (b[in + 1] > 3) {
          Trace::Add(kTraceDebug, kTraceVideo, 0,
                     "Fail to parse: Incorrect bitstream. 0 0 3 %x (%d)", b[in + 1], 270);
          b.resize(out - 2);
          return 0;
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

int NaluH264::RbspToSodb() {
  std::vector<uint8_t>& b = bitstream.bytes;
  while (!b.empty() && b.back() == 0) b.pop_back();
  return static_cast<int>(b.size());
}

int NaluH264::NaluToSodb() {
  if (EbspToRbsp() < 0) {
    Trace::Add(kTraceDebug, kTraceVideo, 0, "Fail to parse: EbspToRbsp. (%d)", 216);
    return -1;
  }
  RbspToSodb();
  return 0;
}

void NaluH264::WriteTrailingBits() {
  if (bitstream.position % 8 == 0) bitstream.bytes.push_back(0);
  bitstream.bytes.back() =
      static_cast<uint8_t>(bitstream.bytes.back() | (1u << (7 - bitstream.position % 8)));
}

void NaluH264::RbspToEbsp() {
  std::vector<uint8_t>& b = bitstream.bytes;
  std::vector<uint8_t> out;
  out.reserve(b.size() + b.size() / 64 + 4);
  int zeros = 0;
  for (uint8_t byte : b) {
    if (zeros == 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  b.swap(out);
}

bool NaluH264::AppendNalUnit(uint8_t* out, uint32_t* out_length, uint32_t capacity) {
  WriteTrailingBits();
  RbspToEbsp();
  const uint64_t need = uint64_t{*out_length} + 5 + bitstream.bytes.size();
  if (need > capacity) return false;
  uint8_t* p = out + *out_length;
  p[0] = 0;
  p[1] = 0;
  p[2] = 0;
  p[3] = 1;
  p[4] = static_cast<uint8_t>((nal_ref_idc << 5) | (nal_unit_type & 0x1F));
  if (!bitstream.bytes.empty()) std::memcpy(p + 5, bitstream.bytes.data(), bitstream.bytes.size());
  *out_length = static_cast<uint32_t>(need);
  return true;
}

void AppendSeiMessage(std::vector<uint8_t>* body, const std::vector<uint8_t>& payload, int type) {
  while (type > 254) {
    body->push_back(0xFF);
    type -= 255;
  }
  body->push_back(static_cast<uint8_t>(type));
  size_t size = payload.size();
  while (size > 254) {
    body->push_back(0xFF);
    size -= 255;
  }
  body->push_back(static_cast<uint8_t>(size));
  body->insert(body->end(), payload.begin(), payload.end());
}

void EncapsulateSeiRbsp(std::vector<uint8_t>* unit, const std::vector<uint8_t>& body) {
  int zeros = 0;
  for (uint8_t byte : body) {
    if (zeros == 2 && byte <= 3) {
      unit->push_back(3);
      zeros = 0;
    }
    unit->push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  unit->push_back(0x80);
}

}  // namespace TavroRTC
