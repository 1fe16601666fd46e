#include "cloud_application_library/avcodec/tests/support/mp4_boxes.h"

#include <cstring>

namespace tavro {
namespace avcodec {
namespace test {

namespace {

bool IsContainer(const std::string& t) {
  return t == "moov" || t == "trak" || t == "mdia" || t == "minf" || t == "stbl" ||
         t == "dinf" || t == "edts" || t == "udta";
}

// Bytes to skip inside a box before its child boxes start.
uint64_t ChildStart(const std::string& t) {
  if (t == "stsd") return 8;    // full box header + entry count
  if (t == "avc1") return 78;   // visual sample entry
  if (t == "mp4a") return 28;   // audio sample entry
  return 0;
}

}  // namespace

Mp4File::Mp4File(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  ok_ = Parse(0, bytes_.size(), &top_, 0);
}

uint16_t Mp4File::U16(uint64_t at) const {
  if (at + 2 > bytes_.size()) return 0;
  return static_cast<uint16_t>((bytes_[at] << 8) | bytes_[at + 1]);
}

uint32_t Mp4File::U32(uint64_t at) const {
  if (at + 4 > bytes_.size()) return 0;
  return (static_cast<uint32_t>(bytes_[at]) << 24) | (static_cast<uint32_t>(bytes_[at + 1]) << 16) |
         (static_cast<uint32_t>(bytes_[at + 2]) << 8) | bytes_[at + 3];
}

uint64_t Mp4File::U64(uint64_t at) const {
  return (static_cast<uint64_t>(U32(at)) << 32) | U32(at + 4);
}

bool Mp4File::Parse(uint64_t begin, uint64_t end, std::vector<Box>* out, int depth) {
  if (depth > 16) return false;
  uint64_t at = begin;
  while (at + 8 <= end) {
    Box box;
    box.offset = at;
    uint64_t size = U32(at);
    box.type.assign(reinterpret_cast<const char*>(&bytes_[at + 4]), 4);
    box.header = 8;
    if (size == 1) {
      if (at + 16 > end) return false;
      size = U64(at + 8);
      box.header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < box.header || at + size > end) return false;
    box.size = size;
    const uint64_t skip = ChildStart(box.type);
    if (IsContainer(box.type) || skip > 0) {
      if (!Parse(box.body() + skip, at + size, &box.children, depth + 1)) return false;
    }
    out->push_back(std::move(box));
    at += size;
  }
  return at == end;
}

const Box* Mp4File::FindTop(const std::string& type) const {
  for (const Box& b : top_) {
    if (b.type == type) return &b;
  }
  return nullptr;
}

std::vector<const Box*> Mp4File::Tracks() const {
  std::vector<const Box*> tracks;
  const Box* moov = FindTop("moov");
  if (moov == nullptr) return tracks;
  for (const Box& b : moov->children) {
    if (b.type == "trak") tracks.push_back(&b);
  }
  return tracks;
}

const Box* Mp4File::Find(const Box& from, const std::string& path) {
  const Box* current = &from;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos
                                                                           : slash - start);
    const Box* next = nullptr;
    for (const Box& c : current->children) {
      if (c.type == part) {
        next = &c;
        break;
      }
    }
    if (next == nullptr) return nullptr;
    current = next;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return current;
}

std::string Mp4File::Handler(const Box& trak) const {
  const Box* hdlr = Find(trak, "mdia/hdlr");
  if (hdlr == nullptr || hdlr->size < hdlr->header + 12) return std::string();
  return std::string(reinterpret_cast<const char*>(&bytes_[hdlr->body() + 8]), 4);
}

int Mp4File::MdhdVersion(const Box& trak) const {
  const Box* mdhd = Find(trak, "mdia/mdhd");
  return mdhd == nullptr ? -1 : bytes_[mdhd->body()];
}

uint32_t Mp4File::TimeScale(const Box& trak) const {
  const Box* mdhd = Find(trak, "mdia/mdhd");
  if (mdhd == nullptr) return 0;
  return MdhdVersion(trak) == 1 ? U32(mdhd->body() + 20) : U32(mdhd->body() + 12);
}

uint64_t Mp4File::MediaDuration(const Box& trak) const {
  const Box* mdhd = Find(trak, "mdia/mdhd");
  if (mdhd == nullptr) return 0;
  return MdhdVersion(trak) == 1 ? U64(mdhd->body() + 24) : U32(mdhd->body() + 16);
}

std::vector<std::pair<uint32_t, uint32_t>> Mp4File::Stts(const Box& trak) const {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  const Box* b = Find(trak, "mdia/minf/stbl/stts");
  if (b == nullptr) return out;
  const uint32_t n = U32(b->body() + 4);
  for (uint32_t i = 0; i < n && b->body() + 8 + 8ull * (i + 1) <= b->offset + b->size; ++i) {
    out.emplace_back(U32(b->body() + 8 + 8ull * i), U32(b->body() + 12 + 8ull * i));
  }
  return out;
}

std::vector<uint32_t> Mp4File::SampleDeltas(const Box& trak) const {
  std::vector<uint32_t> out;
  for (const auto& e : Stts(trak)) out.insert(out.end(), e.first, e.second);
  return out;
}

bool Mp4File::HasStss(const Box& trak) const {
  return Find(trak, "mdia/minf/stbl/stss") != nullptr;
}

std::vector<uint32_t> Mp4File::Stss(const Box& trak) const {
  std::vector<uint32_t> out;
  const Box* b = Find(trak, "mdia/minf/stbl/stss");
  if (b == nullptr) return out;
  const uint32_t n = U32(b->body() + 4);
  for (uint32_t i = 0; i < n && b->body() + 8 + 4ull * (i + 1) <= b->offset + b->size; ++i) {
    out.push_back(U32(b->body() + 8 + 4ull * i));
  }
  return out;
}

std::vector<uint32_t> Mp4File::SampleSizes(const Box& trak) const {
  std::vector<uint32_t> out;
  const Box* b = Find(trak, "mdia/minf/stbl/stsz");
  if (b == nullptr) return out;
  const uint32_t fixed = U32(b->body() + 4);
  const uint32_t n = U32(b->body() + 8);
  for (uint32_t i = 0; i < n; ++i) {
    if (fixed != 0) {
      out.push_back(fixed);
    } else if (b->body() + 12 + 4ull * (i + 1) <= b->offset + b->size) {
      out.push_back(U32(b->body() + 12 + 4ull * i));
    }
  }
  return out;
}

bool Mp4File::UsesCo64(const Box& trak) const {
  return Find(trak, "mdia/minf/stbl/co64") != nullptr;
}

std::vector<uint64_t> Mp4File::SampleOffsets(const Box& trak) const {
  std::vector<uint64_t> out;
  std::vector<uint64_t> chunks;
  const bool wide = UsesCo64(trak);
  const Box* co = Find(trak, wide ? "mdia/minf/stbl/co64" : "mdia/minf/stbl/stco");
  const Box* stsc = Find(trak, "mdia/minf/stbl/stsc");
  if (co == nullptr || stsc == nullptr) return out;
  const uint32_t nc = U32(co->body() + 4);
  for (uint32_t i = 0; i < nc; ++i) {
    chunks.push_back(wide ? U64(co->body() + 8 + 8ull * i) : U32(co->body() + 8 + 4ull * i));
  }
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  const uint32_t nr = U32(stsc->body() + 4);
  for (uint32_t i = 0; i < nr; ++i) {
    runs.emplace_back(U32(stsc->body() + 8 + 12ull * i), U32(stsc->body() + 12 + 12ull * i));
  }
  const std::vector<uint32_t> sizes = SampleSizes(trak);
  size_t sample = 0;
  for (uint32_t c = 0; c < chunks.size(); ++c) {
    uint32_t per_chunk = 0;
    for (const auto& r : runs) {
      if (r.first <= c + 1) per_chunk = r.second;
    }
    uint64_t at = chunks[c];
    for (uint32_t k = 0; k < per_chunk && sample < sizes.size(); ++k, ++sample) {
      out.push_back(at);
      at += sizes[sample];
    }
  }
  return out;
}

std::vector<uint8_t> Mp4File::Sample(const Box& trak, size_t index) const {
  const std::vector<uint64_t> offsets = SampleOffsets(trak);
  const std::vector<uint32_t> sizes = SampleSizes(trak);
  if (index >= offsets.size() || index >= sizes.size()) return {};
  const uint64_t at = offsets[index];
  if (at + sizes[index] > bytes_.size()) return {};
  return std::vector<uint8_t>(bytes_.begin() + static_cast<long>(at),
                              bytes_.begin() + static_cast<long>(at + sizes[index]));
}

bool Mp4File::Avc(const Box& trak, AvcConfig* out) const {
  const Box* avcc = Find(trak, "mdia/minf/stbl/stsd/avc1/avcC");
  if (avcc == nullptr) return false;
  uint64_t at = avcc->body();
  const uint64_t end = avcc->offset + avcc->size;
  if (at + 6 > end) return false;
  out->profile = bytes_[at + 1];
  out->compat = bytes_[at + 2];
  out->level = bytes_[at + 3];
  out->length_size = (bytes_[at + 4] & 3) + 1;
  const int nsps = bytes_[at + 5] & 0x1F;
  at += 6;
  for (int i = 0; i < nsps; ++i) {
    const uint16_t n = U16(at);
    if (at + 2 + n > end) return false;
    out->sps.emplace_back(bytes_.begin() + static_cast<long>(at + 2),
                          bytes_.begin() + static_cast<long>(at + 2 + n));
    at += 2 + n;
  }
  if (at + 1 > end) return false;
  const int npps = bytes_[at];
  at += 1;
  for (int i = 0; i < npps; ++i) {
    const uint16_t n = U16(at);
    if (at + 2 + n > end) return false;
    out->pps.emplace_back(bytes_.begin() + static_cast<long>(at + 2),
                          bytes_.begin() + static_cast<long>(at + 2 + n));
    at += 2 + n;
  }
  return true;
}

std::vector<uint8_t> Mp4File::AudioSpecificConfig(const Box& trak) const {
  const Box* esds = Find(trak, "mdia/minf/stbl/stsd/mp4a/esds");
  if (esds == nullptr) return {};
  const uint64_t end = esds->offset + esds->size;
  // Descriptors: walk tag/length pairs until tag 5.
  uint64_t at = esds->body() + 4;
  auto read_len = [&](uint64_t* pos) -> uint64_t {
    uint64_t len = 0;
    for (int i = 0; i < 4 && *pos < end; ++i) {
      const uint8_t b = bytes_[(*pos)++];
      len = (len << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    return len;
  };
  while (at < end) {
    const uint8_t tag = bytes_[at++];
    const uint64_t len = read_len(&at);
    if (tag == 0x03) {
      at += 3;  // ES_ID, flags
    } else if (tag == 0x04) {
      at += 13;
    } else if (tag == 0x05) {
      if (at + len > end) return {};
      return std::vector<uint8_t>(bytes_.begin() + static_cast<long>(at),
                                  bytes_.begin() + static_cast<long>(at + len));
    } else {
      at += len;
    }
  }
  return {};
}

std::vector<uint8_t> Mp4File::Matrix(const Box& trak) const {
  const Box* tkhd = Find(trak, "tkhd");
  if (tkhd == nullptr) return {};
  const uint64_t at = tkhd->body() + (bytes_[tkhd->body()] == 1 ? 52 : 40);
  if (at + 36 > bytes_.size()) return {};
  return std::vector<uint8_t>(bytes_.begin() + static_cast<long>(at),
                              bytes_.begin() + static_cast<long>(at + 36));
}

std::vector<int> LengthPrefixedNalTypes(const std::vector<uint8_t>& sample) {
  std::vector<int> types;
  size_t at = 0;
  while (at + 4 <= sample.size()) {
    const uint32_t n = (static_cast<uint32_t>(sample[at]) << 24) | (sample[at + 1] << 16) |
                       (sample[at + 2] << 8) | sample[at + 3];
    if (n == 0 || at + 4 + n > sample.size()) return {};
    types.push_back(sample[at + 4] & 0x1F);
    at += 4 + n;
  }
  if (at != sample.size()) return {};
  return types;
}

}  // namespace test
}  // namespace avcodec
}  // namespace tavro
