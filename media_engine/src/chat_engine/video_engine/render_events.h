// What a render object of the engine reports back to it: first and
// rendered pictures, view sizes, drops and frozen video.
#pragma once

#include <cstdint>

namespace tavro {
namespace media {

class RenderEvents {
 public:
  virtual ~RenderEvents() = default;
  virtual void OnFirstFrame(unsigned int uid, int width, int height) = 0;
  virtual void OnFrameRendered(unsigned int uid, int width, int height, int value4,
                               int64_t value5) = 0;
  virtual void OnViewSizeChanged(unsigned int uid, int width, int height) = 0;
  virtual void OnLocalViewSizeChanged(int width, int height) = 0;
  virtual void OnFrameDropped(unsigned int uid) = 0;
  virtual void reserved111() = 0;
  virtual void OnVideoFrozen(unsigned int uid, bool frozen, int a, int b, int c) = 0;
};

}  // namespace media
}  // namespace tavro
