// The media engine as a program runs it: the chat engine object's audio
// engine wrapper (over the audio engine with the engine's own device, its
// output mixer and players) and video engine (with its built-in modules),
// the parameter collection the C entry point creates, and the audio
// engine's module creators.
#pragma once

namespace tavro {
namespace media {

struct ChatEngineFactories;

// The factories installed below: the audio engine wrapper and the video
// engine; no large-group streaming module and no parameter helper.
const ChatEngineFactories& assembledChatEngineFactories();

// Installs the factories, the audio engine's creator and module creators
// (the engine's device, processing and coding modules over the real ones,
// the output mixer) and the parameter collection creator. Idempotent.
void installMediaEngineAssembly();

}  // namespace media
}  // namespace tavro
