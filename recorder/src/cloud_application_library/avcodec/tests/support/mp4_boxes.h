// A bounded MP4 box reader for tests: walks the box tree of a file held in
// memory and decodes the sample tables the writers produce.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavro {
namespace avcodec {
namespace test {

struct Box {
  std::string type;
  uint64_t offset = 0;  // of the box header in the file
  uint64_t size = 0;    // whole box
  uint64_t header = 0;  // 8, or 16 with a 64-bit size
  std::vector<Box> children;
  uint64_t body() const { return offset + header; }
};

struct AvcConfig {
  uint8_t profile = 0;
  uint8_t compat = 0;
  uint8_t level = 0;
  int length_size = 0;
  std::vector<std::vector<uint8_t>> sps;
  std::vector<std::vector<uint8_t>> pps;
};

class Mp4File {
 public:
  explicit Mp4File(std::vector<uint8_t> bytes);
  bool ok() const { return ok_; }
  const std::vector<Box>& top() const { return top_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  const Box* FindTop(const std::string& type) const;
  // Track boxes in file order.
  std::vector<const Box*> Tracks() const;
  // "mdia/minf/stbl/stts" below a box.
  static const Box* Find(const Box& from, const std::string& path);

  std::string Handler(const Box& trak) const;
  uint32_t TimeScale(const Box& trak) const;       // mdhd
  uint64_t MediaDuration(const Box& trak) const;   // mdhd
  int MdhdVersion(const Box& trak) const;
  std::vector<std::pair<uint32_t, uint32_t>> Stts(const Box& trak) const;
  std::vector<uint32_t> SampleDeltas(const Box& trak) const;
  bool HasStss(const Box& trak) const;
  std::vector<uint32_t> Stss(const Box& trak) const;
  std::vector<uint32_t> SampleSizes(const Box& trak) const;
  // Offsets of every sample, from stsc, stsz and stco/co64.
  std::vector<uint64_t> SampleOffsets(const Box& trak) const;
  bool UsesCo64(const Box& trak) const;
  std::vector<uint8_t> Sample(const Box& trak, size_t index) const;
  bool Avc(const Box& trak, AvcConfig* out) const;
  // DecoderSpecificInfo of the esds box.
  std::vector<uint8_t> AudioSpecificConfig(const Box& trak) const;
  std::vector<uint8_t> Matrix(const Box& trak) const;  // tkhd, 36 bytes

 private:
  bool Parse(uint64_t begin, uint64_t end, std::vector<Box>* out, int depth);
  uint32_t U32(uint64_t at) const;
  uint64_t U64(uint64_t at) const;
  uint16_t U16(uint64_t at) const;

  std::vector<uint8_t> bytes_;
  std::vector<Box> top_;
  bool ok_ = false;
};

// 4-byte big-endian length-prefixed NAL units -> their types; empty when the
// sample does not parse that way.
std::vector<int> LengthPrefixedNalTypes(const std::vector<uint8_t>& sample);

}  // namespace test
}  // namespace avcodec
}  // namespace tavro
