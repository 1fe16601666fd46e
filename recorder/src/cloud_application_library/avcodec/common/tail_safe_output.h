// An FFmpeg write context over a file descriptor that keeps a file whole
// when the disk fills: a failed write is recorded instead of stopping the
// context, bytes past what the file then holds are dropped, and rewrites
// inside it still land. A matroska/WebM trailer rewrites the duration and
// the seek entries in place, so the file keeps its duration.
#pragma once

#include <cstdint>

struct AVIOContext;

namespace tavro {
namespace avcodec {

struct TailSafeOutput {
  int fd = -1;              // owned by the caller
  int64_t position = 0;     // where the next byte goes
  int64_t written_end = -1; // how far the file reaches since a failure, -1 before
  int error = 0;            // errno of the first failed write
};

// A seekable write context at `out`'s position; null when out of memory.
AVIOContext* NewTailSafeAvio(TailSafeOutput* out);
// Flushes and frees the context (not the descriptor).
void FreeTailSafeAvio(AVIOContext** io);

}  // namespace avcodec
}  // namespace tavro
