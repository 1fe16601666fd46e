#include "cloud_application_library/avcodec/common/tail_safe_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

namespace tavro {
namespace avcodec {

namespace {

constexpr int kBufferSize = 64 * 1024;

// Never reports a failure to FFmpeg: it would drop every later write,
// the in-place ones of the trailer among them.
int writeBytes(void* opaque, uint8_t* buf, int size) {
  TailSafeOutput* out = static_cast<TailSafeOutput*>(opaque);
  if (size <= 0) return 0;
  const int asked = size;
  int64_t at = out->position;
  out->position += size;
  if (out->written_end >= 0 && out->position > out->written_end) {
    // Only the part that rewrites bytes already in the file: no gap.
    if (at >= out->written_end) return asked;
    size = static_cast<int>(out->written_end - at);
  }
  while (size > 0) {
    const ssize_t n = ::pwrite(out->fd, buf, static_cast<size_t>(size), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (out->error == 0) out->error = n < 0 ? errno : ENOSPC;
      if (out->written_end < 0 || at < out->written_end) out->written_end = at;
      break;
    }
    buf += n;
    at += n;
    size -= static_cast<int>(n);
  }
  return asked;
}

int64_t seekBytes(void* opaque, int64_t offset, int whence) {
  TailSafeOutput* out = static_cast<TailSafeOutput*>(opaque);
  struct stat st;
  if (::fstat(out->fd, &st) != 0) return -1;
  const int64_t size = static_cast<int64_t>(st.st_size);
  const int64_t end = size > out->position ? size : out->position;
  if (whence == AVSEEK_SIZE) return end;
  whence &= ~AVSEEK_FORCE;
  int64_t target = offset;
  if (whence == SEEK_CUR) target += out->position;
  if (whence == SEEK_END) target += end;
  if (target < 0) return -1;
  out->position = target;
  return target;
}

}  // namespace

AVIOContext* NewTailSafeAvio(TailSafeOutput* out) {
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
  if (buffer == nullptr) return nullptr;
  AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 1, out, nullptr, &writeBytes, &seekBytes);
  if (io == nullptr) av_free(buffer);
  return io;
}

void FreeTailSafeAvio(AVIOContext** io) {
  if (io == nullptr || *io == nullptr) return;
  avio_flush(*io);
  av_freep(&(*io)->buffer);
  avio_context_free(io);
}

}  // namespace avcodec
}  // namespace tavro
