#include "chat_engine/assembly/media_engine_assembly.h"

#include <atomic>
#include <string>

#include "chat_engine/assembly/engine_module_adapters.h"
#include "chat_engine/audio_device_link/engine_audio_device.h"
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/audio_engine/engine_modules.h"
#include "chat_engine/audio_engine_wrapper.h"
#include "chat_engine/chat_engine_parameter_helper.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/output_mixer/output_mixer.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/video_engine/video_engine.h"
#include "modules/video_coding/codecs/h264/include/encoder_wrapper.h"
#include "modules/video_coding/codecs/vp8/include/vp8_encoder_impl.h"
#include "modules/video_coding/main/source/codec_database.h"

namespace tavro {
namespace media {
namespace {

// The module creators get no context: the wrapper's is the one the next
// engine's modules read (one chat engine at a time, as the call makes it).
std::atomic<MediaEngineContext*> g_context{nullptr};

IAudioEngineWrapper* CreateAudioWrapper(MediaEngineContext* context, IChatEngineObserver* observer) {
  if (!context) return nullptr;
  g_context = context;
  TavroRTC::SetEngineAudioDeviceParameters(context->parameters);
  return createAudioEngineWrapper(context, observer);
}

TavroRTC::EngineAudioProcessing* CreateProcessing(int32_t id) {
  MediaEngineContext* context = g_context.load();
  return CreateEngineAudioProcessing(context ? context->parameters : nullptr, id);
}

TavroRTC::EngineCodingModule* CreateCoding(int32_t id) { return CreateEngineCodingModule(g_context.load(), id); }

// A helper on the stack per query.
int GetParameters(IChatEngine* engine, const char* query, char* result, int* length) {
  return ChatEngineParameterHelper(engine).getParameters(query, result, length);
}

int GetParameter(IChatEngine* engine, const char* key, const char* args, const char** text) {
  // The chat engine copies the text before the next query on this thread.
  thread_local std::string answer;
  const int r = ChatEngineParameterHelper(engine).getParameter(key, args, answer);
  if (r == 0) *text = answer.c_str();
  return r;
}

ChatEngineFactories MakeFactories() {
  ChatEngineFactories f{};
  f.createAudioEngineWrapper = &CreateAudioWrapper;
  f.createVideoEngine = &createVideoEngine;
  f.getParameters = &GetParameters;
  f.getParameter = &GetParameter;
  return f;
}

TavroRTC::AudioEngineModuleCreators MakeModuleCreators() {
  TavroRTC::AudioEngineModuleCreators c{};
  c.createDevice = &TavroRTC::CreateInstalledEngineAudioDevice;
  c.createProcessing = &CreateProcessing;
  c.createCoding = &CreateCoding;
  c.createMixerIn = &TavroRTC::CreateEngineOutputMixer;
  return c;
}

// The send encoders: VP8 the engine's own, H.264 through its wrapper.
TavroRTC::VideoEncoder* CreateSendEncoder(const TavroRTC::Config* config,
                                          const TavroRTC::VideoCodec& settings) {
  if (settings.codecType == TavroRTC::kVideoCodecVP8) return new TavroRTC::VP8EncoderImpl();
  return TavroRTC::EncoderWrapper::CreateEncoder(config, settings);
}

}  // namespace

const ChatEngineFactories& assembledChatEngineFactories() {
  static const ChatEngineFactories factories = MakeFactories();
  return factories;
}

void installMediaEngineAssembly() {
  static const TavroRTC::AudioEngineModuleCreators creators = MakeModuleCreators();
  setChatEngineFactories(&assembledChatEngineFactories());
  TavroRTC::setAudioEngineModuleCreators(&creators);
  TavroRTC::installAudioEngineCreator();
  installMediaEngineParameterCollection();
  TavroRTC::VCMCodecDataBase::SetEncoderCreator(&CreateSendEncoder);
}

}  // namespace media
}  // namespace tavro
