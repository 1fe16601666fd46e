// Test support of the scripted RTC engine: a stand-in for the real RTC client
// behind the same public headers. It plays remote users from a script
// (synthetic tone audio in 10 ms frames, I420 pictures of a set size and
// colour pattern, H.264/H.265/VP8 encoded for the recorded-stream objects),
// records every parameter and API call, and delivers callbacks in order on
// its notification thread. Never linked into a shipped binary.
//
// Scripts come from setNextScript() or from the environment:
//   TAVRO_SCRIPTED_ENGINE_SCRIPT       path of a JSON script, or the JSON text itself
//   TAVRO_SCRIPTED_ENGINE_SPEED        overrides the script's time scale
//   TAVRO_SCRIPTED_ENGINE_RECORD_FILE  every recorded call is appended there as
//                                      one JSON object per line
#ifndef TAVRO_TESTS_SCRIPTED_ENGINE_H
#define TAVRO_TESTS_SCRIPTED_ENGINE_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavro {
namespace rtc {
class IRtcEngine;
}  // namespace rtc

namespace scripted {

// One stay of a remote user in the channel. Times are milliseconds of
// scripted time from the joinChannel call; leaveMs < 0 means the user stays.
struct ScriptedUser {
  unsigned int uid = 0;
  std::string account;       // reported through onUserInfoUpdated when set
  int64_t joinMs = 0;
  int64_t leaveMs = -1;
  int leaveReason = 0;       // USER_OFFLINE_REASON_TYPE
  bool audio = true;
  bool video = true;
  int width = 320;           // even
  int height = 240;          // even
  int fps = 15;
  uint8_t colorY = 82, colorU = 90, colorV = 240;  // background colour (red)
  std::string pattern = "box";  // "solid", "box" (moving white square), "bars"
  std::string codec = "h264";   // "h264", "h265", "vp8" or "none"
  int rotation = 0;          // 0, 90, 180 or 270
  int gop = 0;               // key frame interval in frames; 0: two seconds
  int bitrateKbps = 300;
  std::string sei;           // private SEI text sent before every H.264/H.265 frame
  int channels = 1;
  int toneHz = 0;            // 0: 300 + 100 x (uid % 10)
  int volume = 128;          // 0..255, also the level reported in volume indications
  // >= 0: a sync marker at this sender time (ms from the user's join): the
  // first picture at or after it is white, the audio is silent but for a
  // loud 1 kHz beep of 100 ms starting there.
  int64_t markerMs = -1;
};

// A scripted channel event at atMs (scripted time from the joinChannel call).
//   "error" / "warning"            code, message
//   "connection_interrupted", "connection_lost", "connection_banned"
//   "rejoin"                       onRejoinChannelSuccess
//   "connection_state"             state, reason
//   "mute_audio" / "mute_video"    uid, flag: the user mutes or unmutes itself
//   "enable_video" / "enable_local_video"  uid, flag
//   "user_info"                    uid, account
//   "remote_audio_state"           uid, state, reason: onRemoteAudioStateChanged
//   "token_will_expire", "request_token"
struct ScriptedEvent {
  int64_t atMs = 0;
  std::string type;
  unsigned int uid = 0;
  bool flag = false;
  int code = 0;
  int state = 0;
  int reason = 0;
  std::string message;
  std::string account;
};

struct Script {
  double speed = 1.0;            // scripted milliseconds per real millisecond
  unsigned int localUid = 0;     // uid given when joining with uid 0 or an account
  int64_t joinDelayMs = 20;      // joinChannel to onJoinChannelSuccess
  int joinResult = 0;            // non-zero: joinChannel returns it at once
  int joinErrorCode = 0;         // non-zero: the join fails later with onError
  std::string joinErrorMessage;
  bool failCreate = false;       // createTavroRtcEngine returns null
  bool failParameterInterface = false;  // queryInterface(3) fails
  int initResult = 0;            // non-zero: initializeEx returns it after its checks
  int64_t statsIntervalMs = 2000;
  std::vector<ScriptedUser> users;
  std::vector<ScriptedEvent> events;
};

// JSON form, every member optional:
// {"speed":1, "local_uid":5, "join_delay_ms":20, "join_result":0,
//  "join_error":{"code":17,"message":"..."}, "fail_create":false,
//  "fail_parameter_interface":false, "init_result":0, "stats_interval_ms":2000,
//  "users":[{"uid":1001, "account":"alice", "join_ms":0, "leave_ms":3000,
//            "leave_reason":0, "audio":true, "video":true, "width":320,
//            "height":240, "fps":15, "color":"#ff0000" or [y,u,v],
//            "pattern":"box", "codec":"h264", "rotation":0, "gop":30,
//            "bitrate_kbps":300, "sei":"text", "channels":1, "tone_hz":440,
//            "volume":128, "marker_ms":1500}],
//  "events":[{"at_ms":500, "type":"mute_audio", "uid":1001, "flag":true}]}
bool parseScript(const std::string& json, Script* script, std::string* error);
// Reads TAVRO_SCRIPTED_ENGINE_SCRIPT; an unset variable gives the empty
// script. TAVRO_SCRIPTED_ENGINE_SPEED, when set, replaces the speed.
bool loadScriptFromEnvironment(Script* script, std::string* error);

// Scripted time of one engine. Real time scaled by the script's speed, or
// a manual clock that a test moves on.
class ScriptedClock {
 public:
  virtual ~ScriptedClock() = default;
  virtual int64_t nowMs() = 0;
  // Blocks until nowMs() >= deadlineMs (true) or until wake() answers true
  // after a notify() (false).
  virtual bool waitUntil(int64_t deadlineMs, const std::function<bool()>& wake) = 0;
  virtual void notify() = 0;
};

class RealClock : public ScriptedClock {
 public:
  explicit RealClock(double speed = 1.0);
  int64_t nowMs() override;
  bool waitUntil(int64_t deadlineMs, const std::function<bool()>& wake) override;
  void notify() override;

 private:
  const double speed_;
  const int64_t startNs_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Time moves only by advance(). idle() tells whether the engine thread
// waiting on this clock has done everything due up to now.
class ManualClock : public ScriptedClock {
 public:
  int64_t nowMs() override;
  bool waitUntil(int64_t deadlineMs, const std::function<bool()>& wake) override;
  void notify() override;

  void advance(int64_t ms);
  // Waits (at most timeoutMs of real time) until a thread is waiting on the
  // clock for a deadline after now.
  bool waitIdle(int timeoutMs = 5000);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int64_t now_ = 0;
  int waiters_ = 0;
  int64_t waitingFor_ = 0;
  const std::function<bool()>* waitingWake_ = nullptr;
};

// The next createTavroRtcEngine() of this process takes this script (and
// clock) instead of the environment; each is used once.
void setNextScript(const Script& script);
void setNextClock(std::shared_ptr<ScriptedClock> clock);

// Everything the engines of this process were asked, in call order.
//   kind "param": name = key, value = the compact JSON value, via = the call
//                 that set it ("setParameters", "setBool", ..., or the API
//                 call that the engine turns into the parameter)
//   kind "api":   name = the API operation, value = its arguments as a
//                 compact JSON object (tokens, keys and secrets left out)
//   kind "invalid_parameters": value = a parameter text that did not parse
struct RecordedCall {
  uint64_t seq = 0;
  std::string kind;
  std::string name;
  std::string value;
  std::string via;
};
std::vector<RecordedCall> recordedCalls();
// The "param" records only, as (key, value).
std::vector<std::pair<std::string, std::string>> recordedParameters();
void clearRecordedCalls();

// For an engine made by createTavroRtcEngine(): waits until the engine has
// run all its pending work for the current scripted time (with a manual
// clock: everything due up to now) and delivered every queued callback.
bool settle(tavro::rtc::IRtcEngine* engine, int timeoutMs = 5000);

// Current scripted time of an engine, or -1.
int64_t scriptedNowMs(tavro::rtc::IRtcEngine* engine);

}  // namespace scripted
}  // namespace tavro

#endif  // TAVRO_TESTS_SCRIPTED_ENGINE_H
