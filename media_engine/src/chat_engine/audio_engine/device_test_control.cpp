// The base interface's device test operations: the test engine becomes the
// device's audio callback, and playout, recording and the test clip run
// without a call. All under the API lock.
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
bool AcceptedBitrate(int bitrate) { return bitrate == 24000 || bitrate == 32000 || bitrate == 48000; }
}  // namespace

int ChEBaseImpl::InitTest(bool playout) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (!adm_) return -1;
  if (!test_) test_.reset(new ChEBaseTestImpl());
  test_->SetProcessing(apm_.get());
  if (adm_->RegisterAudioCallback(test_.get()) != 0)
    SetLastError(10028, kTraceWarning, "ChEBaseImpl::InitTestADM() failed to register audio callback for the ADM");
  if (adm_->RegisterEventObserver(this) != 0)
    SetLastError(10028, kTraceWarning, "ChEBaseImpl::InitTestADM() failed to register event observer for the ADM");
  if (adm_->Init() != 0) {
    SetLastError(10028, kTraceError, "ChEBaseImpl::InitTestADM() failed to initialize the ADM");
    return -1;
  }
  // Device trouble is reported and the test goes on.
  bool available = false;
  if (playout) {
    if (adm_->SetPlayoutDevice(0) != 0)
      SetLastError(10028, kTraceDebug, "ChEBaseImpl::InitADM() failed to set the testing output device");
    if (adm_->SpeakerIsAvailable(&available) != 0)
      SetLastError(9005, kTraceDebug,
                   "ChEBaseImpl::InitADM() failed to check speaker availability, trying to initialize speaker anyway");
    else if (!available)
      SetLastError(9005, kTraceDebug,
                   "ChEBaseImpl::InitADM() speaker not available, trying to initialize speaker anyway");
    if (adm_->InitSpeaker() != 0)
      SetLastError(9005, kTraceDebug, "ChEBaseImpl::InitADM() failed to initialize the speaker");
  } else {
    if (adm_->SetRecordingDevice(0) != 0)
      SetLastError(8090, kTraceDebug, "ChEBaseImpl::InitADM() failed to set the testing input device");
    if (adm_->MicrophoneIsAvailable(&available) != 0)
      SetLastError(9004, kTraceDebug,
                   "ChEBaseImpl::InitADM() failed to check microphone availability, trying to initialize "
                   "microphone anyway");
    else if (!available)
      SetLastError(9004, kTraceDebug,
                   "ChEBaseImpl::InitADM() microphone not available, trying to initialize microphone anyway");
    if (adm_->InitMicrophone() != 0)
      SetLastError(9004, kTraceDebug, "ChEBaseImpl::InitADM() failed to initialize the microphone");
  }
  return 0;
}

int ChEBaseImpl::TerminateTest() {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "TerminateTest()");
  if (!adm_) return 0;
  if (adm_->Playing() && adm_->StopPlayout() != 0)
    SetLastError(8090, kTraceWarning, "TerminateInternal() failed to stop playout");
  if (adm_->Recording() && adm_->StopRecording() != 0)
    SetLastError(8090, kTraceWarning, "TerminateInternal() failed to stop recording");
  adm_->RegisterEventObserver(nullptr);
  adm_->RegisterAudioCallback(nullptr);
  if (adm_->Terminate() != 0) SetLastError(10028, kTraceError, "TerminateInternal() failed to terminate the ADM");
  test_playout_started_ = false;
  return 0;
}

int ChEBaseImpl::StartTestPlayout(const char* path, int bitrate) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  test_playout_requested_ = true;
  if (!AcceptedBitrate(bitrate) || !test_ || !adm_) return -1;
  const int opened = test_->OpenPlayoutFile(path, bitrate);
  if (opened != 0) return opened;
  if (!adm_->Playing() && !external_playout_) {
    if (adm_->InitPlayout() != 0) {
      SetLastError(10028, kTraceError, "StartTestPlayout() failed to initialize playout");
      return -1;
    }
    if (adm_->StartPlayout() != 0) {
      SetLastError(10028, kTraceError, "StartTestPlayout() failed to start playout");
      return -1;
    }
  }
  test_playout_started_ = true;
  return 0;
}

int ChEBaseImpl::StopTestPlayout(bool stopFile) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  test_playout_requested_ = false;
  if (test_ && stopFile) test_->ClosePlayoutFile();
  if (!test_playout_started_) return 0;
  test_playout_started_ = false;
  if (adm_ && adm_->StopPlayout() != 0) {
    SetLastError(10031, kTraceError, "StopPlayout() failed to stop playout");
    return -1;
  }
  if (test_) test_->SetLevelObserver(nullptr, 0);
  return 0;
}

int ChEBaseImpl::StartTestSend(int levelPeriodMs) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "StartTestSend");
  test_send_requested_ = true;
  if (!test_ || !adm_) return -1;
  {
    std::lock_guard<std::recursive_mutex> callbacks(callback_lock_);
    test_->SetLevelObserver(jitter_callback_, levelPeriodMs / 10);
  }
  if (adm_->Recording() || external_recording_) return 0;
  if (adm_->InitRecording() != 0) {
    SetLastError(10028, kTraceError, "StartSend() failed to initialize recording");
    return -1;
  }
  if (adm_->StartRecording() != 0) {
    SetLastError(10028, kTraceError, "StartSend() failed to start recording");
    return -1;
  }
  return 0;
}

int ChEBaseImpl::StopTestSend() {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "StopTestSend");
  test_send_requested_ = false;
  if (test_) test_->SetLevelObserver(nullptr, 0);
  if (adm_ && adm_->StopRecording() != 0) {
    SetLastError(10030, kTraceError, "StopTestSend() failed to stop recording");
    return -1;
  }
  return 0;
}

int ChEBaseImpl::StartTestRecording(const char* name, int sampleRate, int durationMs) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  return test_ ? test_->StartRecording(name, sampleRate, durationMs) : -1;
}

int ChEBaseImpl::StopTestRecording() {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  return test_ ? test_->StopRecording() : -1;
}

}  // namespace TavroRTC
