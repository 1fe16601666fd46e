// The engine's configuration handed to its modules: the media engine context
// every parameter read goes through.
#pragma once

namespace tavro {
namespace media {
struct MediaEngineContext;
}  // namespace media
}  // namespace tavro

namespace TavroRTC {

struct Config {
  tavro::media::MediaEngineContext* context = nullptr;
};

}  // namespace TavroRTC
