// Test doubles and readers for the legacy writer tests: a fake clock the
// test drives, PCM blocks, frame descriptions, directory and text helpers,
// and a WebM reader (libavformat for packets, a small EBML walk for the
// block flags and header fields libavformat does not report).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ICMFile.h"
#include "base/config_manager.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"
#include "core_service/legacy_codec/cfg_setting.h"
#include "core_service/legacy_codec/media_file_base.h"
#include "core_service/legacy_codec/media_file_clock.h"

namespace tavro {
namespace recording {
namespace test {

// Test double of the writers' clock. UTC = utc_base + tick.
class FakeClock final : public IMediaFileClock {
 public:
  explicit FakeClock(uint64_t tick = 1000000, int64_t utc_base = 1700000000000LL)
      : tick_(tick), utc_base_(utc_base) {}
  uint64_t tickMs() override { return tick_.load(); }
  int64_t utcMs() override { return utc_base_ + static_cast<int64_t>(tick_.load()); }
  uint64_t fetchTimeLog(uint64_t now_ms) override {
    uint64_t expected = 0;
    time_log_.compare_exchange_strong(expected, now_ms);
    return time_log_.load();
  }
  uint64_t baseTime() override { return 0; }

  void advance(uint64_t ms) { tick_ += ms; }
  void set(uint64_t ms) { tick_ = ms; }
  void resetTimeLog() { time_log_ = 0; }

 private:
  std::atomic<uint64_t> tick_;
  const int64_t utc_base_;
  std::atomic<uint64_t> time_log_{0};
};

// 10 ms at 48 kHz of a tone, interleaved 16-bit, as bytes.
std::vector<unsigned char> PcmBlock(unsigned int channels, int block_index);

TavroRTC::VFrameInfo FrameInfo(int frame_type, unsigned int width = 0, unsigned int height = 0,
                               int rotation = 0);

std::vector<std::string> ListDir(const std::string& dir);  // sorted names
std::vector<std::string> ListDirWithSuffix(const std::string& dir, const std::string& suffix);
std::string ReadText(const std::string& path);
bool FileExists(const std::string& path);

struct WebmPacket {
  int64_t pts = 0;  // ms
  bool key = false;
};

struct WebmInfo {
  bool opened = false;
  int codec_id = 0;
  int width = 0;
  int height = 0;
  int time_base_num = 0;
  int time_base_den = 0;
  int64_t duration_ms = 0;  // of the file, from libavformat
  std::vector<WebmPacket> packets;
  // From the raw file.
  std::vector<bool> block_key_flags;
  bool has_cues = false;
  std::string writing_app;
  std::string codec_id_text;  // "V_VP8"
};

WebmInfo ReadWebm(const std::string& path);
// The packets' presentation times, in file order.
std::vector<int64_t> PacketTimes(const WebmInfo& info);

// ---------------------------------------------------------------- writer rig

enum class Kind { kFirst, kSecond, kLegacy };
const char* KindName(Kind kind);
// Test names for suites over the writer kinds.
std::string KindParamName(const ::testing::TestParamInfo<Kind>& info);

struct RigOptions {
  uint32_t trigger_mode = 0;
  uint32_t mixed = 0;
  bool mix = false;
  unsigned int uid = 1234;
  std::string recording_dir;  // empty: a fresh temporary folder
};

// One writer of the chosen variant over a temporary folder and a fake clock,
// with the time stamps each variant expects: 90 kHz video and 48 kHz audio
// for the first, milliseconds for the second, 90 kHz video for the legacy.
class Rig {
 public:
  explicit Rig(Kind kind, RigOptions options = RigOptions());
  ~Rig();

  MediaFileBase& w() { return *writer_; }
  FakeClock& clock() { return *clock_; }
  tavro::base::ConfigManager& cfg() { return cfg_; }
  std::string dir() const { return tmp_.path() + "/"; }
  std::string path(const std::string& name) const { return dir() + name; }
  Kind kind() const { return kind_; }

  uint32_t videoTs() const;
  uint32_t audioTs() const;

  // H.264 (payload type 107) or VP8 (100) at the current clock.
  int h264(const avcodec::test::EncodedFrame& frame, int rotation = 0);
  int vp8(const avcodec::test::EncodedFrame& frame, unsigned int width, unsigned int height);
  int audio(unsigned int channels, int block, bool may_start = true, int bitrate = 48000);
  void online() { w().UpdateUserOfflineStatePerJoin(false, clock().tickMs()); }
  void offline() { w().UpdateUserOfflineStatePerJoin(true, clock().tickMs()); }
  // Destroys the writer (files are closed, the first two publish).
  void destroy();

  // Visible files and their text, for the files ending in suffix.
  std::vector<std::string> files(const std::string& suffix = "") const;

 private:
  Kind kind_;
  avcodec::test::TempDir tmp_;
  std::shared_ptr<FakeClock> clock_;
  tavro::base::ConfigManager cfg_;
  mediaFileLocker locker_;
  CfgSetting setting_;
  std::unique_ptr<MediaFileBase> writer_;
};

// Cached small streams (64x64 unless said), generated once per process.
const std::vector<avcodec::test::EncodedFrame>& H264Frames(int width = 64, int height = 64);
const std::vector<avcodec::test::EncodedFrame>& Vp8Frames(int width = 64, int height = 64);

// 17-digit UTC stamp of the fake clock at tick.
std::string StampAt(uint64_t tick);

}  // namespace test
}  // namespace recording
}  // namespace tavro
