#include "chat_engine/hooks/media_hooks.h"

#include <atomic>
#include <mutex>

namespace tavro {
namespace media {
namespace {

std::atomic<IVideoFrameObserver*> g_video_observer{nullptr};
std::atomic<IAudioFrameObserver*> g_audio_observer{nullptr};
std::atomic<TavroRTC::ICMFileObserver*> g_file_observer{nullptr};

std::mutex& PreProcessorLock() {
  static std::mutex* lock = new std::mutex();  // used until process exit
  return *lock;
}
TavroVideoPreProcessor g_pre_processor = nullptr;
void* g_pre_processor_context = nullptr;

}  // namespace

IVideoFrameObserver* currentVideoFrameObserver() { return g_video_observer.load(); }
IAudioFrameObserver* currentAudioFrameObserver() { return g_audio_observer.load(); }
TavroRTC::ICMFileObserver* currentICMFileObserver() { return g_file_observer.load(); }

bool runVideoPreProcessor(unsigned char* y, unsigned char* u, unsigned char* v, int yStride,
                          int uStride, int vStride, int width, int height) {
  std::lock_guard<std::mutex> lock(PreProcessorLock());
  if (g_pre_processor == nullptr) return false;
  g_pre_processor(g_pre_processor_context, y, u, v, yStride, uStride, vStride, width, height);
  return true;
}

}  // namespace media
}  // namespace tavro

extern "C" {

int registerVideoFrameObserver(tavro::media::IVideoFrameObserver* observer) {
  tavro::media::g_video_observer.store(observer);
  return 0;
}

int registerAudioFrameObserver(tavro::media::IAudioFrameObserver* observer) {
  tavro::media::g_audio_observer.store(observer);
  return 0;
}

int RegisterICMFileObserver(TavroRTC::ICMFileObserver* observer) {
  tavro::media::g_file_observer.store(observer);
  return 0;
}

int registerVideoRenderFactory(tavro::media::IExternalVideoRenderFactory* factory) {
  tavro::media::setVideoRenderFactory(factory);
  return 0;
}

void registerVideoPreProcessor(TavroVideoPreProcessor callback, void* context) {
  std::lock_guard<std::mutex> lock(tavro::media::PreProcessorLock());
  tavro::media::g_pre_processor = callback;
  tavro::media::g_pre_processor_context = context;
}

}  // extern "C"
