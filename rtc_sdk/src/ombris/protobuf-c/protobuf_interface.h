// What a sender needs of any report message without knowing its type.
#pragma once

#include <cstddef>
#include <string>

namespace tavro {
namespace base {

class ProtobufInterface {
 public:
  // Writes every binding into the message and packs it into out; the packed
  // size, or 0 (out unchanged) when the message packs to nothing.
  virtual size_t PackInstance(std::string& out) = 0;
  // The editable text of a singular string or bytes field, or null.
  virtual std::string* getString(const std::string& name) = 0;

 protected:
  // Never destroyed through the interface: every instance goes as its own type.
  ~ProtobufInterface() = default;
};

}  // namespace base
}  // namespace tavro
