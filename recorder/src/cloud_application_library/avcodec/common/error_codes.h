// Result codes of the container library: 0 or more is success.
#pragma once

#include <cstdint>

namespace tavro {
namespace avcodec {

enum AvcodecResult : int32_t {
  AVCODEC_OK = 0,
  AVCODEC_ERR_INVALID = -10001,         // invalid argument or packet
  AVCODEC_ERR_NULL = -10002,            // missing (null) argument
  AVCODEC_ERR_FAILED = -10003,          // the operation failed
  AVCODEC_ERR_NOT_OPEN = -10004,        // no context / file / track yet
  AVCODEC_ERR_OPEN_FAILED = -10012,     // output file could not be opened
  AVCODEC_ERR_WRITE_FAILED = -10013,    // bytes could not be written or flushed
  AVCODEC_ERR_FILE_NOT_OPEN = -10014,   // output file is closed
  AVCODEC_ERR_ALREADY_RUNNING = -10023, // reading thread already started
  AVCODEC_ERR_WAIT_VIDEO = -10025,      // mixed mode: audio waits for video
  AVCODEC_ERR_NOT_SUPPORTED = -10100,
};

}  // namespace avcodec
}  // namespace tavro
