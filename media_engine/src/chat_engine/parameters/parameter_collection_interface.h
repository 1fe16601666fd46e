// The face of the media engine's parameter collection that crosses the C
// entry points: the chat engine is built over one and releases it.
#pragma once

namespace tavro {
namespace config {

class IParameterCollection {
 public:
  virtual void release() = 0;
  virtual ~IParameterCollection() {}
};

}  // namespace config
}  // namespace tavro
