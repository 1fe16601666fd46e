#include "chat_engine/participant/participant.h"

#include "ICMFile.h"
#include "chat_engine/vie/vie_packer.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {

using TavroRTC::CriticalSectionScoped;
using TavroRTC::Trace;

Participant::Participant(uint32_t id)
    : uid(id), record_lock_(TavroRTC::CriticalSectionWrapper::CreateCriticalSection()) {
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceVideoPreocessing, 0,
             "Create participant %u", uid);
}

Participant::~Participant() {
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceVideoPreocessing, 0,
             "Delete participant %u", uid);
  Reset();
}

void Participant::SetUnpacker(TavroRTC::ViEUnpacker* unpacker) {
  unpacker_ = UnpackerHandle(unpacker);
}

bool Participant::StartDecodingThread(TavroRTC::ThreadRunFunction func, void* obj,
                                      TavroRTC::ThreadPriority priority, const char* name) {
  StopDecodingThread();
  std::unique_ptr<TavroRTC::ThreadWrapper> thread(
      TavroRTC::ThreadWrapper::CreateThread(func, obj, priority, name));
  if (!thread) return false;
  unsigned int id = 0;
  if (!thread->Start(id)) return false;
  CriticalSectionScoped lock(record_lock_.get());
  decoding_thread_ = std::move(thread);
  return true;
}

bool Participant::StartDecodingThread(std::function<bool()> body,
                                      TavroRTC::ThreadPriority priority, const char* name,
                                      std::function<void()> wake) {
  StopDecodingThread();
  std::unique_ptr<TavroRTC::ThreadWrapper> thread(
      TavroRTC::ThreadWrapper::CreateThread(std::move(body), priority, name));
  if (!thread) return false;
  unsigned int id = 0;
  if (!thread->Start(id)) return false;
  CriticalSectionScoped lock(record_lock_.get());
  decoding_thread_ = std::move(thread);
  decoding_wake_ = std::move(wake);
  return true;
}

Participant::DecodingThread Participant::TakeDecodingThread() {
  CriticalSectionScoped lock(record_lock_.get());
  DecodingThread taken;
  taken.thread = std::move(decoding_thread_);
  taken.wake = std::move(decoding_wake_);
  decoding_wake_ = nullptr;  // a moved-from function is left unspecified
  return taken;
}

void Participant::DecodingThread::Stop() {
  if (!thread) return;
  thread->ClearAlive();
  if (wake) wake();
  thread->Stop();
  thread.reset();
}

void Participant::EndDecodingThreadSoon() {
  CriticalSectionScoped lock(record_lock_.get());
  if (decoding_thread_) decoding_thread_->ClearAlive();
}

void Participant::StopDecodingThread() { TakeDecodingThread().Stop(); }

bool Participant::DecodingThreadRunning() const {
  CriticalSectionScoped lock(record_lock_.get());
  return decoding_thread_ != nullptr;
}

void Participant::Reset() {
  unpacker_.reset();
  lastDecodeAccessMs = 0;
  lastPacketTimeMs = 0;
  decodeModuleCreated = 0;
  StopDecodingThread();
  vcm_.reset();
  if (mediaFile) {
    mediaFile->stopVideoRecord();
    mediaFile = nullptr;
  }
  decodeModeValue = 0;
  connected = false;
  intraRequestMode = false;
  skarFeedbackMode = false;
  feskMode = false;
  videoWidth = 0;
  videoHeight = 0;
  videoRotation = 0;
  profileWidth = 0;
  profileHeight = 0;
  profileValue = 0;
  networkType = 2;
  // A user who comes back reports its first picture again.
  firstFrameReceived = false;
}

}  // namespace tavro
