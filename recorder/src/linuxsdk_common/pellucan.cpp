// Object module of the public frame records. Their constructors and
// destructors are inline in the public header, so a customer's program and
// the library build them alike; this module pins what both rely on.
#include <cstddef>
#include <type_traits>

#include "RecordingEngineTypes.h"

namespace tavro {
namespace linuxsdk {

static_assert(std::is_standard_layout<VideoYuvFrame>::value, "plain record");
static_assert(std::is_standard_layout<AudioPcmFrame>::value, "plain record");
static_assert(offsetof(VideoYuvFrame, frame_ms_) == 0, "field order");
static_assert(offsetof(AudioAacFrame, aacBuf_) == 0, "field order");
static_assert(sizeof(VideoFrame::frame) == sizeof(void*), "one pointer per kind");
static_assert(sizeof(AudioFrame::frame) == sizeof(void*), "one pointer per kind");

}  // namespace linuxsdk
}  // namespace tavro
