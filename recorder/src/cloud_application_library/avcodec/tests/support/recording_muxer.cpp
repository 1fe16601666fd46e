#include "cloud_application_library/avcodec/tests/support/recording_muxer.h"

#include "cloud_application_library/avcodec/nodes/factory.h"

namespace tavro {
namespace avcodec {
namespace test {

namespace {

class RecordingMuxer : public IMuxer {
 public:
  RecordingMuxer(RecordingBook* book, std::string file) : book_(book), file_(std::move(file)) {
    std::lock_guard<std::mutex> lock(book_->mutex);
    ++book_->live_writers;
  }
  ~RecordingMuxer() override {
    std::lock_guard<std::mutex> lock(book_->mutex);
    --book_->live_writers;
  }

  int32_t start() override { return Note("start"); }
  int32_t stop() override {
    Note("stop");
    std::lock_guard<std::mutex> lock(book_->mutex);
    auto it = book_->stop_result.find(file_);
    return it == book_->stop_result.end() ? 0 : it->second;
  }
  int32_t pushMediaPacket(const MediaPacket* packet) override {
    RecordedCall call;
    call.file = file_;
    call.what = "push";
    call.codec = packet->codec_type;
    call.frame_type = packet->frame_type;
    call.pts = packet->pts;
    if (packet->data != nullptr) call.bytes.assign(packet->data, packet->data + packet->size);
    std::lock_guard<std::mutex> lock(book_->mutex);
    book_->calls.push_back(std::move(call));
    auto it = book_->push_result.find(file_);
    return it == book_->push_result.end() ? 0 : it->second;
  }
  const char* getFileName() override { return file_.c_str(); }
  int32_t addAudioStream(const AudioMetaData& meta) override {
    RecordedCall call;
    call.file = file_;
    call.what = "addAudioStream";
    call.codec = meta.codec_type;
    call.audio = meta;
    call.audio.extradata = nullptr;
    std::lock_guard<std::mutex> lock(book_->mutex);
    book_->calls.push_back(std::move(call));
    return 1;
  }
  int32_t addVideoStream(const VideoMetaData& meta) override {
    RecordedCall call;
    call.file = file_;
    call.what = "addVideoStream";
    call.codec = meta.codec_type;
    call.video = meta;
    call.video.extradata = nullptr;
    if (meta.extradata != nullptr && meta.extradata_size > 0) {
      call.bytes.assign(meta.extradata, meta.extradata + meta.extradata_size);
    }
    std::lock_guard<std::mutex> lock(book_->mutex);
    book_->calls.push_back(std::move(call));
    return 0;
  }
  int64_t getFileSize() override { return 0; }
  int64_t getDuration() override { return 0; }

 private:
  int32_t Note(const char* what) {
    RecordedCall call;
    call.file = file_;
    call.what = what;
    std::lock_guard<std::mutex> lock(book_->mutex);
    book_->calls.push_back(std::move(call));
    return 0;
  }

  RecordingBook* book_;
  std::string file_;
};

IMuxer* MakeRecordingMuxer(const MuxerConfig& config, void* context) {
  auto* book = static_cast<RecordingBook*>(context);
  const std::string name = config.file_name != nullptr ? config.file_name : "";
  {
    std::lock_guard<std::mutex> lock(book->mutex);
    book->names.push_back(name);
    book->created.push_back(config);
    book->created.back().file_name = nullptr;
  }
  return new RecordingMuxer(book, name);
}

}  // namespace

std::vector<RecordedCall> RecordingBook::CallsOf(const std::string& file) {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls) {
    if (c.file == file) out.push_back(c);
  }
  return out;
}

std::vector<std::string> RecordingBook::WhatOf(const std::string& file) {
  std::vector<std::string> out;
  for (const RecordedCall& c : CallsOf(file)) {
    std::string text = c.what;
    if (c.what == "push") {
      text += IsAudio(c.codec) ? " A" : (c.frame_type == 1 ? " K" : " P");
    }
    out.push_back(text);
  }
  return out;
}

RecordingFactory::RecordingFactory() { SetMuxerFactoryHook(MakeRecordingMuxer, &book_); }

RecordingFactory::~RecordingFactory() { SetMuxerFactoryHook(nullptr, nullptr); }

}  // namespace test
}  // namespace avcodec
}  // namespace tavro
