#include "tools/replay_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <type_traits>

namespace tavro {
namespace tools {
namespace {

using namespace TavroRTC;  // NOLINT: the codec records

constexpr char kMagic[8] = {'R', 'E', 'P', 'L', 'A', 'Y', '0', '1'};
// Bounds of a store no sender makes: a broken file is refused before it
// allocates.
constexpr uint32_t kMaxPictures = 1u << 20;
constexpr uint32_t kMaxOutputs = 8;
constexpr uint32_t kMaxFrameBytes = 16u << 20;
constexpr uint32_t kMaxFragments = 1024;
constexpr char kSuffix[] = ".replay";

class Writer {
 public:
  template <typename T>
  void put(T v) {
    static_assert(std::is_integral<T>::value, "integers only");
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.append(b, sizeof(T));
  }
  void bytes(const std::vector<uint8_t>& v) {
    put(static_cast<uint32_t>(v.size()));
    out.append(reinterpret_cast<const char*>(v.data()), v.size());
  }
  std::string out;
};

// Every read checks the bytes left; once one fails, all later ones do.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), left_(data ? size : 0) {}
  template <typename T>
  bool get(T* v) {
    static_assert(std::is_integral<T>::value, "integers only");
    if (!ok_ || left_ < sizeof(T)) return ok_ = false;
    std::memcpy(v, data_, sizeof(T));
    data_ += sizeof(T);
    left_ -= sizeof(T);
    return true;
  }
  bool flag(bool* v) {
    uint8_t b = 0;
    if (!get(&b) || b > 1) return ok_ = false;
    *v = b != 0;
    return true;
  }
  bool bytes(std::vector<uint8_t>* v, uint32_t max) {
    uint32_t n = 0;
    if (!get(&n) || n > max || n > left_) return ok_ = false;
    v->assign(data_, data_ + n);
    data_ += n;
    left_ -= n;
    return true;
  }
  bool magic() {
    if (!ok_ || left_ < sizeof kMagic || std::memcmp(data_, kMagic, sizeof kMagic) != 0) return ok_ = false;
    data_ += sizeof kMagic;
    left_ -= sizeof kMagic;
    return true;
  }
  bool ok() const { return ok_; }
  size_t left() const { return left_; }

 private:
  const uint8_t* data_;
  size_t left_;
  bool ok_ = true;
};

void put_output(Writer& w, const ReplayOutput& o) {
  const EncodedImage& i = o.image;
  w.put(i.width);
  w.put(i.height);
  w.put(i.timestamp);
  w.put(i.render_time_ms);
  w.put(static_cast<int32_t>(i.frame_type));
  w.put(static_cast<uint8_t>(i.complete_frame));
  w.put(i.rotation);
  w.bytes(o.bytes);
  w.put(static_cast<uint8_t>(o.hasInfo));
  if (o.hasInfo) {
    const CodecSpecificInfo& c = o.info;
    w.put(static_cast<int32_t>(c.codecType));
    w.put(c.uniqueFrameIndex);
    w.put(c.rewriterValue);
    w.put(static_cast<uint8_t>(c.vp8.nonReference));
    w.put(c.vp8.pictureId);
    w.put(c.vp8.tl0PicIdx);
    w.put(c.vp8.temporalIdx);
    w.put(static_cast<uint8_t>(c.vp8.layerSync));
    w.put(c.vp8.keyIdx);
    w.put(c.vp8.simulcastIdx);
    w.put(static_cast<uint8_t>(c.vp8.hasReceivedSLI));
    w.put(c.vp8.pictureIdSLI);
    w.put(static_cast<uint8_t>(c.vp8.hasReceivedRPSI));
    w.put(c.vp8.pictureIdRPSI);
  }
  w.put(static_cast<uint8_t>(o.hasFragmentation));
  if (o.hasFragmentation) {
    const RTPFragmentationHeader& f = o.fragmentation;
    w.put(f.fragmentationVectorSize);
    for (uint16_t k = 0; k < f.fragmentationVectorSize; ++k) {
      w.put(f.fragmentationOffset[k]);
      w.put(f.fragmentationLength[k]);
      w.put(f.fragmentationTimeDiff[k]);
      w.put(f.fragmentationPlType[k]);
    }
  }
  w.put(o.frameNumber);
  w.put(o.streamIndex);
}

bool get_output(Reader& r, ReplayOutput* o) {
  EncodedImage& i = o->image;
  int32_t frameType = 0;
  bool complete = false;
  if (!r.get(&i.width) || !r.get(&i.height) || !r.get(&i.timestamp) || !r.get(&i.render_time_ms) ||
      !r.get(&frameType) || !r.flag(&complete) || !r.get(&i.rotation) || !r.bytes(&o->bytes, kMaxFrameBytes))
    return false;
  if (frameType != kKeyFrame && frameType != kDeltaFrame && frameType != kLongTermRefFrame) return false;
  i.frame_type = static_cast<VideoFrameType>(frameType);
  i.complete_frame = complete;
  i.buffer = nullptr;
  i.length = i.size = o->bytes.size();
  if (!r.flag(&o->hasInfo)) return false;
  if (o->hasInfo) {
    CodecSpecificInfo& c = o->info;
    int32_t codecType = 0;
    if (!r.get(&codecType) || !r.get(&c.uniqueFrameIndex) || !r.get(&c.rewriterValue) ||
        !r.flag(&c.vp8.nonReference) || !r.get(&c.vp8.pictureId) || !r.get(&c.vp8.tl0PicIdx) ||
        !r.get(&c.vp8.temporalIdx) || !r.flag(&c.vp8.layerSync) || !r.get(&c.vp8.keyIdx) ||
        !r.get(&c.vp8.simulcastIdx) || !r.flag(&c.vp8.hasReceivedSLI) || !r.get(&c.vp8.pictureIdSLI) ||
        !r.flag(&c.vp8.hasReceivedRPSI) || !r.get(&c.vp8.pictureIdRPSI))
      return false;
    if (codecType != kVideoCodecVP8 && codecType != kVideoCodecH264 && codecType != kVideoCodecH265 &&
        codecType != kVideoCodecUnknown)
      return false;
    c.codecType = static_cast<VideoCodecType>(codecType);
  }
  if (!r.flag(&o->hasFragmentation)) return false;
  if (o->hasFragmentation) {
    uint16_t n = 0;
    if (!r.get(&n) || n > kMaxFragments) return false;
    RTPFragmentationHeader& f = o->fragmentation;
    f.VerifyAndAllocateFragmentationHeader(n);
    for (uint16_t k = 0; k < n; ++k) {
      if (!r.get(&f.fragmentationOffset[k]) || !r.get(&f.fragmentationLength[k]) ||
          !r.get(&f.fragmentationTimeDiff[k]) || !r.get(&f.fragmentationPlType[k]))
        return false;
      // A fragment lies inside its frame.
      const uint64_t end = static_cast<uint64_t>(f.fragmentationOffset[k]) + f.fragmentationLength[k];
      if (end > o->bytes.size()) return false;
    }
  }
  return r.get(&o->frameNumber) && r.get(&o->streamIndex);
}

uint64_t fnv(uint64_t h, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

template <typename T>
uint64_t mix(uint64_t h, T v) {
  static_assert(std::is_integral<T>::value || std::is_enum<T>::value, "integers only");
  return fnv(h, &v, sizeof v);
}

// This program's build: its size and modification time.
std::string build_id() {
  struct stat st {};
  if (::stat("/proc/self/exe", &st) != 0) return std::string();
  uint64_t h = mix(mix(1469598103934665603ull, static_cast<int64_t>(st.st_size)), static_cast<int64_t>(st.st_mtime));
  h = mix(h, static_cast<int64_t>(st.st_mtim.tv_nsec));
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

}  // namespace

std::string SerializeReplayStore(uint64_t key, const std::vector<ReplayPicture>& pictures) {
  Writer w;
  w.out.append(kMagic, sizeof kMagic);
  w.put(key);
  w.put(static_cast<uint32_t>(pictures.size()));
  for (const ReplayPicture& p : pictures) {
    w.put(static_cast<uint8_t>(p.key));
    w.put(static_cast<uint32_t>(p.outputs.size()));
    for (const ReplayOutput& o : p.outputs) put_output(w, o);
  }
  return w.out;
}

bool ParseReplayStore(const uint8_t* data, size_t size, uint64_t key, size_t minPictures,
                      std::vector<ReplayPicture>* pictures) {
  Reader r(data, size);
  uint64_t stored = 0;
  uint32_t count = 0;
  if (!r.magic() || !r.get(&stored) || stored != key || !r.get(&count) || count > kMaxPictures ||
      count < minPictures)
    return false;
  std::vector<ReplayPicture> out(count);
  for (ReplayPicture& p : out) {
    uint32_t outputs = 0;
    if (!r.flag(&p.key) || !r.get(&outputs) || outputs > kMaxOutputs) return false;
    p.outputs.resize(outputs);
    for (ReplayOutput& o : p.outputs)
      if (!get_output(r, &o)) return false;
  }
  if (!r.ok() || r.left() != 0) return false;
  *pictures = std::move(out);
  return true;
}

uint64_t ReplayStoreKey(const VideoCodec& c, uint32_t uid, int64_t markerFrame, int cores, uint32_t maxPayload) {
  uint64_t h = 1469598103934665603ull;
  h = mix(h, c.codecType);
  h = fnv(h, c.plName, strnlen(c.plName, sizeof c.plName));
  for (uint32_t v : {uint32_t{c.plType}, uint32_t{c.plTypeFlag}, uint32_t{c.width}, uint32_t{c.height},
                     c.startBitrate, c.maxBitrate, c.minBitrate, uint32_t{c.minFramerate}, uint32_t{c.maxFramerate},
                     uint32_t{c.targetFramerate}, uint32_t{c.qpMax}, uint32_t{c.qpMin},
                     uint32_t{c.numberOfSimulcastStreams}, static_cast<uint32_t>(c.mode),
                     uint32_t{c.hardwareEncoding}, uint32_t{c.controllerMode}, uint32_t{c.lowWidth},
                     uint32_t{c.lowHeight}, uint32_t{c.lowFramerate}, c.lowBitrate, static_cast<uint32_t>(c.vqcValue),
                     static_cast<uint32_t>(c.lowStreamFlag)})
    h = mix(h, v);
  for (const SimulcastStream& s : c.simulcastStream)
    for (uint32_t v : {uint32_t{s.width}, uint32_t{s.height}, uint32_t{s.numberOfTemporalLayers}, s.maxBitrate,
                       s.targetBitrate, s.minBitrate, s.qpMax})
      h = mix(h, v);
  if (c.codecType == kVideoCodecVP8) {
    const VideoCodecVP8& v = c.codecSpecific.VP8;
    for (int32_t x : {int32_t{v.pictureLossIndicationOn}, int32_t{v.feedbackModeOn}, v.complexity, v.resilience,
                      int32_t{v.numberOfTemporalLayers}, int32_t{v.denoisingOn}, int32_t{v.errorConcealmentOn},
                      int32_t{v.automaticResizeOn}, int32_t{v.frameDroppingOn}, v.keyFrameInterval})
      h = mix(h, x);
  } else {
    const VideoCodecH264& v = c.codecSpecific.H264;
    for (int32_t x : {v.profile, int32_t{v.frameDroppingOn}, v.keyFrameInterval, v.reserved[0], v.reserved[1],
                      v.reserved[2], v.reserved[3]})
      h = mix(h, x);
  }
  return mix(mix(mix(mix(h, uid), markerFrame), cores), maxPayload);
}

std::string ReplayStorePath(const std::string& folder, uint64_t key) {
  const std::string build = build_id();
  if (folder.empty() || build.empty()) return std::string();
  char name[64];
  std::snprintf(name, sizeof name, "%s-%016llx%s", build.c_str(), static_cast<unsigned long long>(key), kSuffix);
  return folder + (folder.back() == '/' ? "" : "/") + name;
}

bool LoadReplayStore(const std::string& path, uint64_t key, size_t minPictures, std::vector<ReplayPicture>* pictures) {
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseReplayStore(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), key, minPictures, pictures);
}

bool SaveReplayStore(const std::string& path, uint64_t key, const std::vector<ReplayPicture>& pictures) {
  if (path.empty()) return false;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = path.substr(slash + 1), build = name.substr(0, name.find('-') + 1);
  // Stores of other builds are never read again.
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string other = e->d_name;
      if (other.size() > sizeof kSuffix && other.compare(other.size() - (sizeof kSuffix - 1), std::string::npos,
                                                         kSuffix) == 0 && other.compare(0, build.size(), build) != 0)
        ::unlink((folder + "/" + other).c_str());
    }
    ::closedir(d);
  }
  // Whole or not at all: another sender may read it at any moment.
  const std::string temporary = path + "." + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    const std::string bytes = SerializeReplayStore(key, pictures);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      ::unlink(temporary.c_str());
      return false;
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace tools
}  // namespace tavro
