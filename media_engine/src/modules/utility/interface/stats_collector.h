// Process-wide counters and gauges about video flow, for diagnostics.
// Collection stays off until the first report is asked for; updates made
// while it is off are dropped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace TavroRTC {

class StatsCollector {
 public:
  static void Start();
  static void Stop();

  static void SetValue(int32_t key, int32_t value);
  static void Increment(int32_t key);
  static void AddPreprocessedFrame(int32_t duration_ms);

  static void RegisterRemoteUser(uint32_t uid);
  static void UnregisterRemoteUser(uint32_t uid);

  static void CountDecoderInputFrame(uint32_t uid);
  static void CountDecoderOutputFrame(uint32_t uid);
  static void CountSdkReceivedVideoPacket(uint32_t uid, bool small);
  static void SetRenderOutput(uint32_t uid, int32_t width, int32_t height);
  static void CountSdkSentVideoPacket(uint32_t uid, bool small);
  static void CountReceivedVideoPacket(uint32_t uid, const uint8_t* packet, int32_t length);
  static void IncrementVurTimeout();

  // The text of the period since the previous report; restarts the
  // counters. A copy made under the lock, so concurrent readers never share
  // a buffer.
  static std::string GetReport();
};

// Writes a received video bitstream to a file for debugging.
class BitstreamRecorder {
 public:
  // prefix may be null.
  explicit BitstreamRecorder(const char* prefix);
  ~BitstreamRecorder();
  BitstreamRecorder(const BitstreamRecorder&) = delete;
  BitstreamRecorder& operator=(const BitstreamRecorder&) = delete;

  int32_t Write(const uint8_t* data, int32_t length);
  const std::string& file_name() const { return file_name_; }
  int64_t bytes_written() const { return bytes_; }

  // The folder the dumps go to (default: the working directory).
  static void SetDumpFolder(const std::string& folder);
  static std::string DumpFolder();

 private:
  FILE* file_ = nullptr;
  std::string file_name_;
  int64_t bytes_ = 0;
};

}  // namespace TavroRTC
