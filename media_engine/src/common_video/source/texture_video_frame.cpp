#include "common_video/interface/texture_video_frame.h"

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
[[noreturn]] void NotReached(const char* file, int line) {
  Trace::Add(kTraceError, kTraceVideoRenderer, -1, "Not reached");
  Trace::Flush();
  AssertionFailed("false", file, line, __PRETTY_FUNCTION__);
}
}  // namespace

TextureVideoFrame::TextureVideoFrame(NativeHandle* handle, int width, int height,
                                     uint32_t timestamp, int64_t render_time_ms)
    : handle_(handle) {
  if (handle_ != nullptr) handle_->AddRef();
  set_width(width);
  set_height(height);
  set_timestamp(timestamp);
  set_render_time_ms(render_time_ms);
}

TextureVideoFrame::~TextureVideoFrame() {
  if (handle_ != nullptr) handle_->Release();
}

int TextureVideoFrame::CreateEmptyFrame(int, int, int, int, int) { NotReached(__FILE__, __LINE__); }

int TextureVideoFrame::CreateFrame(int, const uint8_t*, int, const uint8_t*, int,
                                   const uint8_t*, int, int, int, int, int) {
  NotReached(__FILE__, __LINE__);
}

int TextureVideoFrame::CopyFrame(const I420VideoFrame&) { NotReached(__FILE__, __LINE__); }

void TextureVideoFrame::SwapFrame(I420VideoFrame*) { NotReached(__FILE__, __LINE__); }

uint8_t* TextureVideoFrame::buffer(PlaneType) { NotReached(__FILE__, __LINE__); }

const uint8_t* TextureVideoFrame::buffer(PlaneType) const { NotReached(__FILE__, __LINE__); }

int32_t TextureVideoFrame::allocated_size(PlaneType) const { NotReached(__FILE__, __LINE__); }

int32_t TextureVideoFrame::stride(PlaneType) const { NotReached(__FILE__, __LINE__); }

bool TextureVideoFrame::IsZeroSize() const { NotReached(__FILE__, __LINE__); }

void TextureVideoFrame::ResetSize() { NotReached(__FILE__, __LINE__); }

int TextureVideoFrame::VerifyDimensions(int, int, int, int, int) const { return 0; }

}  // namespace TavroRTC
