// State and threads of one scripted engine. The API object (ScriptedRtcEngine)
// is a thin front over this core; the core's threads hold it alive through
// shared pointers, so a thread that cannot be joined (a release from inside
// a callback) never outlives what it uses.
//
// Threads: "TavroServiceThread" runs the scripted timeline (channel events in
// time order) and hands media work to "external_audio_module_thread",
// "VideoDecodingThread" and "VideoCaptureThread", waiting for each job, so
// that everything the engine does has one deterministic order; callbacks go
// to "RtcEngineNotificationThread".
#ifndef TAVRO_TESTS_SCRIPTED_ENGINE_ENGINE_CORE_H
#define TAVRO_TESTS_SCRIPTED_ENGINE_ENGINE_CORE_H

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "ICMFile.h"
#include "IRtcEngineEx.h"
#include "scripted_engine/scripted_engine.h"
#include "synth.h"
#include "threads.h"
#include "video_encoder.h"

struct cJSON;

namespace tavro {
namespace scripted {

struct RawAudioFormat {
  bool set = false;
  int sampleRate = 0;
  int channels = 0;
  int mode = 0;  // 0 read only, 1 write only, 2 read and write
  int samplesPerCall = 0;
};

// What the API threads change and the engine threads read; guarded by
// EngineCore::mutex.
struct ParameterState {
  bool muteAllAudio = false;
  bool muteAllVideo = false;
  bool defaultMuteAudio = false;
  bool defaultMuteVideo = false;
  std::map<unsigned int, bool> audioMute;  // per user, once set or once known
  std::map<unsigned int, bool> videoMute;
  bool videoRecording = false;  // "che.video.recording": hand encoded video only
  bool externalDevice = false;  // "che.audio.external_device"
  int audioSampleRate = 48000;  // decoding and mixing rate
  RawAudioFormat capture;
  RawAudioFormat render;
  RawAudioFormat mixed;
  int volumeInterval = 0;
  int volumeSmooth = 3;
  bool videoEnabled = false;
  int remoteDefaultStreamType = 0;
  std::map<unsigned int, int> remoteStreamType;
  tavro::rtc::VideoEncoderConfiguration encoder = {640, 360, 15, -1, 0, -1, 0, 0};
  std::map<std::string, std::string> store;  // key -> compact JSON of its last value
};

// One stay of a scripted remote user; touched by the scheduler and its
// executors only.
// A byte count a media lane adds to and the scheduler reads.
struct LaneCounter {
  std::atomic<uint64_t> value{0};
  LaneCounter() = default;
  LaneCounter(const LaneCounter& other) : value(other.value.load()) {}
  LaneCounter& operator=(const LaneCounter& other) {
    value.store(other.value.load());
    return *this;
  }
};

struct Stay {
  ScriptedUser cfg;
  int64_t joinAt = 0;   // scripted clock time
  int64_t leaveAt = 0;  // INT64_MAX when the user stays
  bool present = false;
  bool remoteAudioMuted = false;
  bool remoteVideoMuted = false;
  bool videoEnabled = true;
  // audio player
  bool player = false;
  TavroRTC::ICMFile* audioFile = nullptr;
  bool firstAudio = false;
  // video receive path
  bool videoSetup = false;
  TavroRTC::ICMFile* videoFile = nullptr;
  std::unique_ptr<VideoEncoder> encoder;
  bool encoderFailed = false;
  bool firstVideo = false;
  bool needKey = true;
  LaneCounter videoBytes;
  I420Picture picture;
};

struct Call {
  int generation = 0;  // bumped by every join and leave; stale events drop out
  bool joining = false;
  bool active = false;
  std::string channel;
  unsigned int localUid = 0;
  std::string localAccount;
  int64_t startMs = 0;   // clock time of the joinChannel call
  int64_t joinedAt = 0;  // clock time of the join success
  std::vector<std::unique_ptr<Stay>> stays;
  // the engine's own stream (uid 0)
  TavroRTC::ACMAudioFileCallback* ownAudioFile = nullptr;
  TavroRTC::ICMFile* ownVideoFile = nullptr;
  bool ownVideoAsked = false;
  std::unique_ptr<VideoEncoder> ownEncoder;
  int ownEncoderWidth = 0;
  int ownEncoderHeight = 0;
  bool ownEncoderFailed = false;
  bool ownNeedKey = true;
  int64_t ownFrames = 0;
  bool firstLocalVideo = false;
  I420Picture ownPicture;
  // running chains
  bool audioTicking = false;
  bool capturing = false;
  int captureFps = 15;
  int64_t captureBase = 0;
  int64_t captureIndexBase = 0;
  int volumeChain = 0;
  int volumeInterval = 0;
  int64_t lastSpeaker = -1;
  // audio buffers (interleaved samples)
  std::vector<int16_t> playoutFifo;
  std::vector<int16_t> mixedFifo;
  std::vector<int16_t> captureFifo;
  std::vector<int16_t> encodeFifo;
  int encodeFifoChannels = 0;
  uint32_t encodeTimestamp = 0;
  double resamplePhase = 0;
  LaneCounter audioBytes;
};

struct HandlerEntry {
  tavro::rtc::IRtcEngineEventHandler* handler = nullptr;
  tavro::rtc::IRtcEngineEventHandlerEx* ex = nullptr;  // null for a plain handler
};

class EngineCore : public std::enable_shared_from_this<EngineCore> {
 public:
  EngineCore(const Script& script, std::shared_ptr<ScriptedClock> clock);
  ~EngineCore();

  // --- lifecycle (API threads)
  int start(tavro::rtc::IRtcEngineEventHandler* handler, bool isEx, const std::string& appId,
            const char* configDir, const char* dataDir);
  // sync: the caller waits for the threads (release(true)).
  void stop(bool sync);
  bool started() const { return started_.load(); }

  // --- parameters (any thread)
  // Applies every member of a JSON object text, in order; records each.
  // Returns 0, or -2 when the text is not a JSON object.
  int applyParametersText(const std::string& text, const std::string& via);
  // Applies one member given as "key" and its JSON value text.
  int applyParameter(const std::string& key, const std::string& valueJson, const std::string& via);
  // Compact JSON of a parameter's last value; false when never set.
  bool parameterValue(const std::string& key, std::string* valueJson);

  // --- channel (API threads; the work runs on the scheduler)
  void requestJoin(const std::string& channel, unsigned int uid, const std::string& account);
  void requestLeave();
  void requestRegisterAccount(const std::string& account);
  void requestTask(std::function<void()> task);
  void registerHandler(tavro::rtc::IRtcEngineEventHandler* handler, bool add);
  bool lookupUser(unsigned int uid, std::string* account);
  bool lookupAccount(const std::string& account, unsigned int* uid);
  tavro::rtc::CONNECTION_STATE_TYPE connectionState() const {
    return static_cast<tavro::rtc::CONNECTION_STATE_TYPE>(connectionState_.load());
  }
  bool inCall() const { return inCall_.load(); }
  std::string callId();

  // --- callbacks
  // Queues fn for every registered handler on the notification thread.
  void post(std::function<void(tavro::rtc::IRtcEngineEventHandler&)> fn);
  // The same for extended handlers only.
  void postEx(std::function<void(tavro::rtc::IRtcEngineEventHandlerEx&)> fn);
  bool hasExHandler();

  // --- RTC log; lines also go to the primary handler's onLogEvent when the
  // log callback is on.
  void log(int filter, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logText(int filter, const std::string& text);
  void setLogCallback(bool on) { logCallback_.store(on); }
  void setLogFilter(unsigned int filter) { logFilter_.store(filter); }

  void setTransportObserver(tavro::rtc::IRtcAvTransportPacketInfoObserver* observer) {
    transportObserver_.store(observer);
  }

  // --- tests
  bool settle(int timeoutMs);
  int64_t nowMs() { return clock_->nowMs(); }

  const Script& script() const { return script_; }
  std::mutex mutex;        // guards params and the user directory
  ParameterState params;

 private:
  struct Event {
    int64_t at;
    int order;  // channel events before media work of the same instant
    uint64_t seq;
    std::function<void()> fn;
  };
  struct EventLater {
    bool operator()(const Event& a, const Event& b) const {
      if (a.at != b.at) return a.at > b.at;
      if (a.order != b.order) return a.order > b.order;
      return a.seq > b.seq;
    }
  };

  // scheduler thread
  void schedulerLoop();
  void command(std::function<void()> fn);
  void schedule(int64_t at, int order, std::function<void()> fn);
  void scheduleInCall(int64_t at, int order, std::function<void()> fn);
  bool runOn(Executor& executor, const std::function<void()>& job);

  void doJoin(const std::string& channel, unsigned int uid, const std::string& account);
  void doJoinSuccess();
  void doLeave(bool notify);
  void teardownMedia();
  void applyParameterEffects();
  void startAudioChain(int64_t at);
  void startCaptureChain(int64_t at);
  void startVolumeChain();
  void userJoin(Stay* stay);
  void userLeave(Stay* stay);
  void scriptedEvent(const ScriptedEvent& event);
  void audioTick(int64_t at);
  void videoFrame(Stay* stay, int64_t index);
  void captureFrame(int64_t index, int fps);
  void statsTick();
  void volumeTick(int chain);
  Stay* presentStay(unsigned int uid);
  bool audioMutedLocally(unsigned int uid);
  bool videoMutedLocally(unsigned int uid);
  int elapsedMs(int64_t at) const { return static_cast<int>(at - call_.startMs); }
  tavro::rtc::RtcStats callStats(int64_t at);
  void setConnectionState(tavro::rtc::CONNECTION_STATE_TYPE state,
                          tavro::rtc::CONNECTION_CHANGED_REASON_TYPE reason);

  void openLogFile(const std::string& path, bool reportFailure);
  bool applyMember(const std::string& key, const cJSON* value, const std::string& via);

  const Script script_;
  std::shared_ptr<ScriptedClock> clock_;
  const int64_t wallBaseMs_;

  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> hasCommands_{false};
  std::atomic<bool> logCallback_{false};
  std::atomic<unsigned int> logFilter_{0x000F};
  std::atomic<int> connectionState_{tavro::rtc::CONNECTION_STATE_DISCONNECTED};
  std::atomic<bool> inCall_{false};
  std::atomic<bool> schedulerBusy_{false};
  std::atomic<tavro::rtc::IRtcAvTransportPacketInfoObserver*> transportObserver_{nullptr};

  std::mutex commandMutex_;
  std::deque<std::function<void()>> commands_;

  std::mutex logMutex_;
  FILE* logFile_ = nullptr;
  std::string logPath_;

  // notification thread only (after start)
  std::vector<HandlerEntry> handlers_;
  HandlerEntry primary_;  // fixed at start; read by direct callbacks

  // user directory (uid <-> account), under mutex
  std::map<unsigned int, std::string> accounts_;

  // scheduler thread and its executors only
  std::priority_queue<Event, std::vector<Event>, EventLater> events_;
  uint64_t nextSeq_ = 1;
  Call call_;
  int callCount_ = 0;
  int64_t eventAt_ = 0;  // scripted time of the event or command being run

  std::shared_ptr<Notifier> notifier_;
  std::thread scheduler_;
  Executor audio_;
  Executor video_;
  Executor capture_;
};

}  // namespace scripted
}  // namespace tavro

#endif  // TAVRO_TESTS_SCRIPTED_ENGINE_ENGINE_CORE_H
