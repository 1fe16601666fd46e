// The base interface's file and effect operations, over the engine's file
// and effect mixer; failures are also reported to the engine observer.
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
constexpr int kMixingFailed = 701;
constexpr int kEffectFailed = 10035;
}  // namespace

void ChEBaseImpl::ReportMixingError() {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onEngineError(kMixingFailed);
}

int ChEBaseImpl::StopAudioMixing() {
  file_mixer_->StopFile();
  return 0;
}

int ChEBaseImpl::ClearSoundEffects() {
  file_mixer_->StopAllEffects();
  return 0;
}

int ChEBaseImpl::StartRenderFarendAudioFile(const char* fileName, int cycles, bool forward,
                                            bool replace) {
  // The forwarded copy goes in the playout format when that is the
  // processing module's own (16 kHz mono, as Init sets it).
  file_mixer_->SetSendFormat(16000, 1);
  file_mixer_->SetMagicId(IntParameter("che.audio.magicId", 0));
  const int r = file_mixer_->StartFile(fileName, cycles, forward, replace);
  if (r < 0) {
    Trace::Add(kTraceError, kTraceVoice, instanceId(),
               "StartRenderFarendAudioFile() failed to start the message mixing, err = %d", r);
    ReportMixingError();
  }
  return r;
}

void ChEBaseImpl::StopRenderFarendAudioFile() { file_mixer_->StopFile(); }
void ChEBaseImpl::PauseRenderFarendAudioFile(bool paused) { file_mixer_->PauseFile(paused); }
void ChEBaseImpl::SetRenderFarendAudioFileReplace(bool replace) { file_mixer_->SetFileReplace(replace); }
void ChEBaseImpl::SetRenderFarendAudioFileVolume(int volume) { file_mixer_->SetFileVolume(volume); }

float ChEBaseImpl::SetRenderFarendAudioFilePublishVolume(int volume) {
  // The forwarded copy is scaled where it is queued for sending.
  const float publish = file_mixer_->SetFilePublishVolume(volume);
  SetInjectionGain(publish);
  return publish;
}

int ChEBaseImpl::GetRenderFarendAudioFilePublishVolume() { return file_mixer_->FilePublishVolume(); }
int ChEBaseImpl::GetRenderFarendAudioFileVolume() { return file_mixer_->FileVolume(); }
int ChEBaseImpl::GetRenderFarendAudioFileDuration() { return file_mixer_->FileDurationMs(); }
int ChEBaseImpl::GetRenderFarendAudioFilePlayedMs() { return file_mixer_->FilePlayedMs(); }

int ChEBaseImpl::SetRenderFarendAudioFilePosition(int positionMs) {
  return file_mixer_->SetFilePosition(positionMs);
}

int ChEBaseImpl::GetRenderFarendAudioFilePosition() { return file_mixer_->FilePosition(); }

int ChEBaseImpl::PlayEffect(int soundId, const char* fileName, int loops, bool sendToFar, float pitch,
                            float pan, float gain) {
  const int r = file_mixer_->PlayEffect(soundId, fileName, loops, sendToFar, pitch, pan, gain);
  if (r < 0) {
    SetLastError(kEffectFailed, kTraceError, "PlayEffect() failed to start the effect mixing");
    ReportMixingError();
  }
  return r;
}

int ChEBaseImpl::PreloadEffect(int soundId, const char* fileName) {
  const int r = file_mixer_->PreloadEffect(soundId, fileName);
  if (r < 0) {
    SetLastError(kEffectFailed, kTraceError, "PlayEffect() failed to preload the effect file");
    ReportMixingError();
  }
  return r;
}

void ChEBaseImpl::StopEffect(int soundId) { file_mixer_->StopEffect(soundId); }
void ChEBaseImpl::StopAllEffects() { file_mixer_->StopAllEffects(); }
void ChEBaseImpl::UnloadEffect(int soundId) { file_mixer_->UnloadEffect(soundId); }
void ChEBaseImpl::PauseEffect(int soundId) { file_mixer_->PauseEffect(soundId); }
void ChEBaseImpl::PauseAllEffects() { file_mixer_->PauseAllEffects(); }
void ChEBaseImpl::ResumeEffect(int soundId) { file_mixer_->ResumeEffect(soundId); }
void ChEBaseImpl::ResumeAllEffects() { file_mixer_->ResumeAllEffects(); }
float ChEBaseImpl::GetEffectsVolume() { return file_mixer_->EffectsVolume(); }
void ChEBaseImpl::SetEffectsVolume(float volume) { file_mixer_->SetEffectsVolume(volume); }
void ChEBaseImpl::SetVolumeOfEffect(int soundId, float gain) { file_mixer_->SetVolumeOfEffect(soundId, gain); }

void ChEBaseImpl::SetSoundPosition(unsigned int uid, float pan, float gain) {
  file_mixer_->SetSoundPosition(uid, pan, gain);
}

}  // namespace TavroRTC
