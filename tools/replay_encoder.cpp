#include "tools/replay_encoder.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "media_engine/coded_streams.h"
#include "modules/video_coding/codecs/h264/include/software_avc_encoder.h"
#include "modules/video_coding/codecs/h264/include/visual_quality_controller.h"
#include "tools/synthetic_media.h"

namespace tavro {
namespace tools {
namespace {

using namespace TavroRTC;  // NOLINT: the codec seams

ReplaySettings g_settings;
VCMCodecDataBase::EncoderCreator g_wrapped = nullptr;
std::atomic<uint64_t> g_replayed{0}, g_live{0};
std::atomic<int> g_liveInstances{0};
std::atomic<int> g_storing{0}, g_whole{0};
std::atomic<bool> g_preparing{false};
std::atomic<bool> g_counting{true};
std::mutex g_sentLock;
std::vector<int> g_sent;

void count_sent(int32_t streamIndex, int picture) {
  if (streamIndex != 0 || !g_counting.load()) return;
  std::lock_guard<std::mutex> guard(g_sentLock);
  g_sent.push_back(picture);
}

VideoEncoder* CreateReplayEncoder(const Config* config, const VideoCodec& codec) {
  VideoEncoder* live = g_wrapped ? g_wrapped(config, codec) : nullptr;
  if (live == nullptr) return nullptr;
  return new ReplayEncoder(g_settings, g_wrapped, config, codec, live);
}

}  // namespace

// Keeps what the ahead-of-time encoder gives for one picture.
class ReplayEncoder::Collector : public EncodedImageCallback {
 public:
  int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader* fragmentation,
                  uint32_t frameNumber, int32_t streamIndex) override {
    Output out;
    out.image = image;
    out.bytes.assign(image.buffer, image.buffer + image.length);
    out.image.buffer = nullptr;
    if (info) out.info = *info;
    out.hasInfo = info != nullptr;
    if (fragmentation) out.fragmentation = *fragmentation;
    out.hasFragmentation = fragmentation != nullptr;
    out.frameNumber = frameNumber;
    out.streamIndex = streamIndex;
    outputs.push_back(std::move(out));
    return 0;
  }
  std::vector<Output> outputs;
};

// The live encoder's frames go the same way as the stored ones.
class ReplayEncoder::Forwarder : public EncodedImageCallback {
 public:
  explicit Forwarder(ReplayEncoder& owner) : owner_(owner) {}
  int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader* fragmentation,
                  uint32_t frameNumber, int32_t streamIndex) override {
    if (owner_.callback_ == nullptr) return 0;
    ++g_live;
    count_sent(streamIndex, owner_.lastIndex_);
    Output out;
    out.image = image;
    if (info) out.info = *info;
    out.hasInfo = info != nullptr;
    out.frameNumber = frameNumber;
    out.streamIndex = streamIndex;
    owner_.Continue(&out);
    return owner_.callback_->Encoded(image, out.hasInfo ? &out.info : nullptr, fragmentation, frameNumber,
                                     streamIndex);
  }
  void UserDataSei(const uint8_t** data, uint32_t* length) override {
    if (owner_.callback_) owner_.callback_->UserDataSei(data, length);
    else EncodedImageCallback::UserDataSei(data, length);
  }
  void FrameSei(const uint8_t** data, uint32_t* length, uint32_t timestamp, int32_t frameType,
                int32_t streamIndex) override {
    if (owner_.callback_) owner_.callback_->FrameSei(data, length, timestamp, frameType, streamIndex);
    else EncodedImageCallback::FrameSei(data, length, timestamp, frameType, streamIndex);
  }

 private:
  ReplayEncoder& owner_;
};

void ReplayEncoder::Install(const ReplaySettings& settings) {
  g_settings = settings;
  VCMCodecDataBase::EncoderCreator installed = VCMCodecDataBase::InstalledEncoderCreator();
  if (installed != &CreateReplayEncoder) g_wrapped = installed;
  VCMCodecDataBase::SetEncoderCreator(&CreateReplayEncoder);
}

uint64_t ReplayEncoder::ReplayedFrames() { return g_replayed.load(); }
uint64_t ReplayEncoder::LiveFrames() { return g_live.load(); }
bool ReplayEncoder::LiveNow() { return g_liveInstances.load() > 0; }
void ReplayEncoder::SetCounting(bool on) { g_counting = on; }
void ReplayEncoder::SetPreparing(bool on) { g_preparing = on; }
bool ReplayEncoder::Prepared() {
  const int storing = g_storing.load();
  return storing > 0 && g_whole.load() == storing;
}
std::vector<int> ReplayEncoder::SentPictures() {
  std::lock_guard<std::mutex> guard(g_sentLock);
  return g_sent;
}

void ReplayEncoder::SetWhole(bool on) {
  std::lock_guard<std::mutex> guard(lock_);
  if (on == whole_) return;
  whole_ = on;
  g_whole += on ? 1 : -1;
}

void ReplayEncoder::SetReplaying(bool on) {
  if (on == replaying_) return;
  replaying_ = on;
  g_liveInstances += on ? -1 : 1;
}

ReplayEncoder::ReplayEncoder(const ReplaySettings& settings, VCMCodecDataBase::EncoderCreator creator,
                             const Config* config, const VideoCodec&, VideoEncoder* live)
    : settings_(settings), creator_(creator), config_(config), live_(live), forwarder_(new Forwarder(*this)) {
  ++g_liveInstances;
}

ReplayEncoder::~ReplayEncoder() {
  Stop();
  if (!replaying_) --g_liveInstances;
}

void ReplayEncoder::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  if (maker_.joinable()) maker_.join();
  SetWhole(false);
  std::lock_guard<std::mutex> guard(lock_);
  stop_ = false;
  store_.clear();
  if (storing_) --g_storing;
  storing_ = false;
}

int32_t ReplayEncoder::InitEncode(const VideoCodec* codec, int32_t cores, uint32_t maxPayload) {
  const int32_t r = live_->InitEncode(codec, cores, maxPayload);
  if (r < 0 || codec == nullptr) return r;
  // A new size or codec: a new store; live until its first key frame.
  Stop();
  SetReplaying(false);
  if (codec->width < 16 || codec->height < 16) return r;
  {
    std::lock_guard<std::mutex> guard(lock_);
    storing_ = true;
    ++g_storing;
  }
  // A store an earlier sender made for the same stream: replayed from the
  // first picture on, nothing encoded.
  const uint64_t key = ReplayStoreKey(*codec, settings_.uid, settings_.markerFrame, cores, maxPayload);
  const int fps = std::max<int>(1, codec->maxFramerate);
  std::vector<Picture> kept;
  if (LoadReplayStore(ReplayStorePath(settings_.storeFolder, key), key,
                      static_cast<size_t>(settings_.seconds) * static_cast<size_t>(fps), &kept)) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      store_.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    }
    SetWhole(true);
    return r;
  }
  maker_ = std::thread(&ReplayEncoder::Make, this, *codec, cores, maxPayload, key);
  return r;
}

void ReplayEncoder::Make(VideoCodec codec, int cores, uint32_t maxPayload, uint64_t storeKey) {
  pthread_setname_np(pthread_self(), "ReplayMaker");
  // Behind the sender's real-time threads, out of the real-time policy they
  // inherit, but at the ordinary nice: on a busy machine a store made at the
  // lowest nice never gets ahead of the pictures, and the sender encodes
  // live for its whole stay.
  sched_param ordinary{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
  // H.264: the engine's encoder under its quality controller, as the
  // encoder wrapper drives it, but without the wrapper's thinning of
  // pictures that come faster than real time.
  const bool h264 = codec.codecType == kVideoCodecH264;
  std::unique_ptr<VideoEncoder> encoder(h264 ? new SoftwareAvcEncoder(config_, 0) : creator_(config_, codec));
  VisualQualityController controller;
  Collector collector;
  if (!encoder || encoder->InitEncode(&codec, cores, maxPayload) < 0) return;
  encoder->RegisterEncodeCompleteCallback(&collector);
  const int fps = std::max<int>(1, codec.maxFramerate);
  encoder->SetRates(std::max(codec.startBitrate, codec.maxBitrate), static_cast<uint32_t>(fps));
  PatternSource pattern(codec.width, codec.height, settings_.uid, settings_.markerFrame);
  const int width = pattern.width(), height = pattern.height();
  const int pictures = settings_.seconds * fps;
  const std::vector<VideoFrameType> key = {kKeyFrame};
  I420VideoFrame frame;
  for (int i = 0; i < pictures; ++i) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stop_) break;
    }
    const uint8_t* y = pattern.draw(i).data();
    const uint8_t* u = y + width * height;
    const uint8_t* v = u + (width / 2) * (height / 2);
    frame.CreateFrame(width * height, y, (width / 2) * (height / 2), u, (width / 2) * (height / 2), v, width,
                      height, width, width / 2, width / 2);
    frame.set_timestamp(static_cast<uint32_t>(static_cast<int64_t>(i) * 90000 / fps));
    frame.set_render_time_ms(static_cast<int64_t>(i) * 1000 / fps);
    collector.outputs.clear();
    if (h264) {
      controller.CheckInitialize(false, width, height, encoder->GetConfig(), config_, codec, 0, false);
      encoder->SetVqcInfo(controller.info());
    }
    // Key frames where the engine's encoder puts them, as when it runs live.
    encoder->Encode(frame, nullptr, i == 0 ? &key : nullptr);
    Picture picture;
    for (const Output& o : collector.outputs)
      if (o.streamIndex == 0 && o.image.frame_type == kKeyFrame) picture.key = true;
    picture.outputs = std::move(collector.outputs);
    std::lock_guard<std::mutex> guard(lock_);
    store_.push_back(std::move(picture));
  }
  encoder->Release();
  std::vector<Picture> made;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_ || store_.size() < static_cast<size_t>(pictures)) return;
    // A copy for the file; the deque's pictures stay where Encode finds them.
    made.assign(store_.begin(), store_.end());
  }
  const std::string path = ReplayStorePath(settings_.storeFolder, storeKey);
  if (!path.empty() && !SaveReplayStore(path, storeKey, made))
    std::fprintf(stderr, "replay encoder: cannot keep the store in %s\n", path.c_str());
  SetWhole(true);
}

int ReplayEncoder::PictureIndex(const I420VideoFrame& input) {
  const int n = me_test::ReadFrameNumber(input.buffer(kYPlane), input.stride(kYPlane), input.width(), input.height());
  lastIndex_ = n >= 0 ? n : lastIndex_ + 1;
  return lastIndex_;
}

void ReplayEncoder::Continue(Output* out) {
  const int s = out->streamIndex == 1 ? 1 : 0;
  if (!out->hasInfo) return;
  lastUnique_[s] = out->info.uniqueFrameIndex;
  if (out->info.codecType != kVideoCodecVP8) return;
  // One picture id sequence per stream, whichever encoder made the frame.
  if (pictureIds_[s] < 0) pictureIds_[s] = out->info.vp8.pictureId & 0x7FFF;
  out->info.vp8.pictureId = static_cast<int16_t>(pictureIds_[s]);
  pictureIds_[s] = (pictureIds_[s] + 1) & 0x7FFF;
}

void ReplayEncoder::Emit(const Output& stored, const I420VideoFrame& input) {
  ++g_replayed;
  count_sent(stored.streamIndex, lastIndex_);
  Output out = stored;
  EncodedImage image = out.image;
  image.buffer = out.bytes.data();
  image.length = out.bytes.size();
  image.size = out.bytes.size();
  image.timestamp = input.timestamp();
  image.render_time_ms = input.render_time_ms();
  image.rotation = input.rotation();
  Continue(&out);
  callback_->Encoded(image, out.hasInfo ? &out.info : nullptr, out.hasFragmentation ? &out.fragmentation : nullptr,
                     out.frameNumber, out.streamIndex);
}

int32_t ReplayEncoder::Encode(const I420VideoFrame& input, const CodecSpecificInfo* info,
                              const std::vector<VideoFrameType>* frameTypes) {
  if (callback_ == nullptr) return kVideoCodecUninitialized;
  if (g_preparing) return kVideoCodecOk;
  const int previous = lastIndex_;
  const int index = PictureIndex(input);
  bool keyWanted = false;
  if (frameTypes)
    for (VideoFrameType t : *frameTypes) keyWanted = keyWanted || t == kKeyFrame;
  const Picture* stored = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A deque's elements stay where they are while it grows.
    if (index >= 0 && static_cast<size_t>(index) < store_.size()) stored = &store_[static_cast<size_t>(index)];
  }
  const bool sameSize = stored && !stored->outputs.empty() &&
                        stored->outputs.front().image.width == static_cast<uint32_t>(input.width()) &&
                        stored->outputs.front().image.height == static_cast<uint32_t>(input.height());
  if (!replaying_ && stored && stored->key && sameSize) SetReplaying(true);
  // A picture the engine dropped before its encoder (its queue full on a busy
  // machine) was never sent, and the stored frames after it predict from it:
  // sent, they would not decode. A real encoder predicts from the last picture
  // it sent, so the live one takes over as on a key-frame request.
  const bool skipped = replaying_ && previous >= 0 && index > previous + 1 && !(stored && stored->key);
  if (replaying_ && stored && sameSize && !keyWanted && !skipped) {
    for (const Output& o : stored->outputs) Emit(o, input);
    return kVideoCodecOk;
  }
  if (replaying_) {
    // The live encoder takes over with a key frame, its frame indices
    // going on from the last sent ones.
    SetReplaying(false);
    if (lastUnique_[0] >= 0) live_->SetBigStreamUniqueFrameIndex(lastUnique_[0]);
    if (lastUnique_[1] >= 0) live_->SetSmallStreamUniqueFrameIndex(lastUnique_[1]);
    std::vector<VideoFrameType> key(frameTypes && !frameTypes->empty() ? frameTypes->size() : 1, kKeyFrame);
    return live_->Encode(input, info, &key);
  }
  return live_->Encode(input, info, frameTypes);
}

int32_t ReplayEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return live_->RegisterEncodeCompleteCallback(forwarder_.get());
}

int32_t ReplayEncoder::Release() {
  Stop();
  return live_->Release();
}

int32_t ReplayEncoder::SetChannelParameters(uint32_t loss, int rtt) { return live_->SetChannelParameters(loss, rtt); }
int32_t ReplayEncoder::SetRates(uint32_t kbps, uint32_t fps) { return live_->SetRates(kbps, fps); }
int32_t ReplayEncoder::SetPeriodicKeyFrames(bool enable) { return live_->SetPeriodicKeyFrames(enable); }
void ReplayEncoder::SetBackChannelManager(BcManager* manager) { live_->SetBackChannelManager(manager); }
int32_t ReplayEncoder::BigStreamUniqueFrameIndex() {
  return replaying_ ? lastUnique_[0] : live_->BigStreamUniqueFrameIndex();
}
void ReplayEncoder::SetBigStreamUniqueFrameIndex(int32_t index) { live_->SetBigStreamUniqueFrameIndex(index); }
int32_t ReplayEncoder::SmallStreamUniqueFrameIndex() {
  return replaying_ ? lastUnique_[1] : live_->SmallStreamUniqueFrameIndex();
}
void ReplayEncoder::SetSmallStreamUniqueFrameIndex(int32_t index) { live_->SetSmallStreamUniqueFrameIndex(index); }
void ReplayEncoder::SetSizeChangeObserver(VideoSizeChangeObserver* observer) { live_->SetSizeChangeObserver(observer); }
int32_t ReplayEncoder::GetEncoderStatistics(int32_t* values, int count) {
  return live_->GetEncoderStatistics(values, count);
}
int32_t ReplayEncoder::SetRateUpdate(const VideoRateUpdate& update) { return live_->SetRateUpdate(update); }
int32_t ReplayEncoder::SetTargetBitrate(uint32_t kbps) { return live_->SetTargetBitrate(kbps); }
int32_t ReplayEncoder::SetFrameRate(uint32_t fps) { return live_->SetFrameRate(fps); }
int32_t ReplayEncoder::SetContentMode(int32_t mode) { return live_->SetContentMode(mode); }
int32_t ReplayEncoder::SetExtraSei(const uint8_t* data, uint32_t length) { return live_->SetExtraSei(data, length); }
int32_t ReplayEncoder::GetEncoderInfo(EncoderFrameInfo* info) { return live_->GetEncoderInfo(info); }
int32_t ReplayEncoder::SetVqcInfo(const VqcInfo& info) { return live_->SetVqcInfo(info); }
::AvcEncoderConfig* ReplayEncoder::GetConfig() { return live_->GetConfig(); }
void ReplayEncoder::SetEncoderHandle(void* handle) { live_->SetEncoderHandle(handle); }
int32_t ReplayEncoder::GetEncoderStatistics(AvcEncoderStatistics* statistics) {
  return live_->GetEncoderStatistics(statistics);
}
int32_t ReplayEncoder::SetRateParameters(const EncoderRateParameters* params) {
  return live_->SetRateParameters(params);
}
bool ReplayEncoder::QualityControlsFrameRate() { return live_->QualityControlsFrameRate(); }
int32_t ReplayEncoder::GetStreamQualityInfo(int32_t* out, int32_t stream) {
  return live_->GetStreamQualityInfo(out, stream);
}

}  // namespace tools
}  // namespace tavro
