// The chat engine object's neighbours, reached through factories that the
// engine's assembly installs: the audio engine wrapper, the video engine, the
// large-group streaming module and the parameter helper's answers.
#pragma once

#include "IAudioEngineWrapper.h"
#include "IChatEngine.h"
#include "IVideoEngine.h"
#include "modules/video_coding/main/interface/streaming_module.h"

namespace tavro {
namespace config {
class IParameterCollection;
}  // namespace config
namespace media {

// Handed to the audio side: the collection as its first member, the chat
// engine object that owns the wrapper second.
struct MediaEngineContext {
  config::IParameterCollection* parameters;
  IChatEngine* owner;
};

struct ChatEngineFactories {
  IAudioEngineWrapper* (*createAudioEngineWrapper)(MediaEngineContext* context,
                                                   IChatEngineObserver* observer);
  // (parameter collection holder, observer, the audio side's A/V-sync interface)
  IVideoEngine* (*createVideoEngine)(config::IParameterCollection** parameters,
                                     IChatEngineObserver* observer,
                                     TavroRTC::VoEVideoSync* videoSync);
  TavroRTC::StreamingModuleCreator createStreamingModule;
  // Answers of the parameter helper built over the chat engine object.
  int (*getParameters)(IChatEngine* engine, const char* query, char* result, int* length);
  int (*getParameter)(IChatEngine* engine, const char* key, const char* args,
                      const char** result_text);
};

// Null restores "nothing installed": creation then fails.
void setChatEngineFactories(const ChatEngineFactories* factories);
const ChatEngineFactories* chatEngineFactories();

}  // namespace media
}  // namespace tavro
