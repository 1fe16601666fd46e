// The media engine kit's recorder file objects: one per uid, each recording
// its start/stop calls and the decoded audio it was handed; the observer
// counts how often each uid's object was asked for. Thread-safe.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ICMFile.h"

namespace tavro {
namespace me_test {

class RecordingFileObject final : public TavroRTC::ICMFile {
 public:
  struct Video {
    unsigned int timestamp;
    unsigned char payloadType;
    std::vector<uint8_t> data;
    TavroRTC::VFrameInfo info;
  };
  int onDecodeVideo(unsigned int timestamp, unsigned char payloadType, unsigned char* data,
                    unsigned int length, TavroRTC::VFrameInfo info) override {
    std::lock_guard<std::mutex> lock(mutex);
    decoded_video.push_back({timestamp, payloadType, std::vector<uint8_t>(data, data + length), info});
    video_calls.push_back("decode");
    return 0;
  }
  int onEncodeVideo(unsigned int timestamp, unsigned char payloadType, unsigned char* data,
                    unsigned int length, TavroRTC::VFrameInfo info) override {
    std::lock_guard<std::mutex> lock(mutex);
    encoded_video.push_back({timestamp, payloadType, std::vector<uint8_t>(data, data + length), info});
    return 0;
  }
  int onDecodeVideoSEI(const char* data, int length) override {
    std::lock_guard<std::mutex> lock(mutex);
    sei.emplace_back(data, data + (length > 0 ? length : 0));
    video_calls.push_back("sei");
    return 0;
  }
  std::vector<Video> DecodedVideo() {
    std::lock_guard<std::mutex> lock(mutex);
    return decoded_video;
  }
  std::vector<Video> EncodedVideo() {
    std::lock_guard<std::mutex> lock(mutex);
    return encoded_video;
  }
  int onDecodeAudio(unsigned int, unsigned char, unsigned int channels, unsigned char* pcm,
                    unsigned int length, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++decode_calls;
    last_channels = channels;
    const size_t at = audio.size();
    audio.resize(at + length / 2);
    if (length >= 2) std::memcpy(audio.data() + at, pcm, length / 2 * 2);
    return 0;
  }
  int onEncodeAudio(unsigned int, unsigned char, unsigned int, unsigned char* pcm,
                    unsigned int length) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++encode_calls;
    const size_t at = encoded_audio.size();
    encoded_audio.resize(at + length / 2);
    if (length >= 2) std::memcpy(encoded_audio.data() + at, pcm, length / 2 * 2);
    return 0;
  }
  void onKeyFrameUnanswered(unsigned int waitedMs) override {
    std::lock_guard<std::mutex> lock(mutex);
    unanswered_key_frames.push_back(waitedMs);
  }
  std::vector<unsigned int> UnansweredKeyFrames() {
    std::lock_guard<std::mutex> lock(mutex);
    return unanswered_key_frames;
  }
  int startAudioRecord() override { return Event("startAudioRecord"); }
  int startVideoRecord() override { return Event("startVideoRecord"); }
  int stopAudioRecord() override {
    if (on_stop_audio) on_stop_audio();
    return Event("stopAudioRecord");
  }
  int stopVideoRecord() override { return Event("stopVideoRecord"); }
  int setVideoRotation(int degrees) override {
    std::lock_guard<std::mutex> lock(mutex);
    rotations.push_back(degrees);
    return 0;
  }

  std::mutex mutex;
  std::vector<Video> decoded_video;
  std::vector<Video> encoded_video;
  std::vector<unsigned int> unanswered_key_frames;  // waits, in ms
  std::vector<std::vector<char>> sei;
  // "sei" and "decode" in call order.
  std::vector<std::string> video_calls;
  std::vector<int> rotations;
  std::vector<std::string> events;
  int decode_calls = 0;
  unsigned int last_channels = 0;
  std::vector<int16_t> audio;
  // The engine's own audio handed to the encoder (uid 0's file).
  int encode_calls = 0;
  std::vector<int16_t> encoded_audio;
  // Runs inside stopAudioRecord, before it is recorded.
  std::function<void()> on_stop_audio;

 private:
  int Event(const char* name) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(name);
    return 0;
  }
};

class RecordingFileObserver : public TavroRTC::ICMFileObserver {
 public:
  TavroRTC::ICMFile* GetICMFileObject(unsigned int uid) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++asked_[uid];
    auto& file = files_[uid];
    if (!file) file.reset(new RecordingFileObject());
    return file.get();
  }
  int InsertRawAudioPacket(unsigned int uid, const unsigned char*, unsigned short, int,
                           unsigned int, unsigned short) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++raw_packets_[uid];
    return 0;
  }
  // Raw packets handed over for the uid.
  int rawPackets(unsigned int uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_packets_[uid];
  }
  int asked(unsigned int uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_[uid];
  }
  RecordingFileObject* file(unsigned int uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_[uid].get();
  }

 private:
  std::mutex mutex_;
  std::map<unsigned int, int> asked_;
  std::map<unsigned int, int> raw_packets_;
  std::map<unsigned int, std::unique_ptr<RecordingFileObject>> files_;
};

}  // namespace me_test
}  // namespace tavro
