// One binding between a text held in a std::string and one string or bytes
// field (singular or repeated) of a generated protobuf-c message. The text is
// copied into the message's C form only at Pack; each Pack releases the copy
// the previous one placed. A binding never releases memory it did not place.
#pragma once

#include <protobuf-c/protobuf-c.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tavro {
namespace base {

// Everything placed into a message is allocated here, because the generated
// free functions release it with free().
void* protobufMalloc(size_t size);
// Test seam: replaces the allocation; null restores malloc.
using ProtobufMallocHook = void* (*)(size_t size);
void setProtobufMallocHook(ProtobufMallocHook hook);

class ProtobufWrapper {
 public:
  explicit ProtobufWrapper(char** str);
  explicit ProtobufWrapper(ProtobufCBinaryData* bytes);
  ProtobufWrapper(size_t* count, char*** str_list);
  ProtobufWrapper(size_t* count, ProtobufCBinaryData** bytes_list);
  ~ProtobufWrapper() = default;
  ProtobufWrapper(const ProtobufWrapper&) = delete;
  ProtobufWrapper& operator=(const ProtobufWrapper&) = delete;

  // Writes the value into the field. A failed allocation leaves the field
  // (or the whole list) empty, never half-written.
  void Pack();

  bool repeated() const { return count_ != nullptr; }
  std::string* value() { return &value_; }
  std::vector<std::string>* values() { return &values_; }

  // A malloc'ed NUL-terminated copy; null when the allocation fails.
  static void TransformStringToCharPtrDeep(char** dest, const std::string& value);
  // A malloc'ed copy with its length; an empty value (or a failed
  // allocation) leaves dest untouched.
  static void TransformStringToBytes(ProtobufCBinaryData* dest, const std::string& value);
  static bool isProtobufCBinaryDataEmpty(const ProtobufCBinaryData& data);

 private:
  void releaseStrList();
  void releaseBytesList();

  size_t* count_ = nullptr;
  char*** strList_ = nullptr;
  char** str_ = nullptr;
  ProtobufCBinaryData* bytes_ = nullptr;
  ProtobufCBinaryData** bytesList_ = nullptr;
  std::vector<std::string> values_;
  std::string value_;
};

}  // namespace base
}  // namespace tavro
