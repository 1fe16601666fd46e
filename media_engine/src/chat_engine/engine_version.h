// The build's revision id (seven lower-case hex digits) and version texts.
#pragma once

namespace tavro {
namespace media {

extern const char kEngineRevision[];
extern const char kEngineVersion[];
constexpr int kEngineBuildNumber = 161;

}  // namespace media
}  // namespace tavro
