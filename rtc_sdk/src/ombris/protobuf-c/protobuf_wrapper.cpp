#include "rtc_sdk/src/ombris/protobuf-c/protobuf_wrapper.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tavro {
namespace base {

namespace {
std::atomic<ProtobufMallocHook> g_malloc_hook{nullptr};
}  // namespace

void* protobufMalloc(size_t size) {
  const ProtobufMallocHook hook = g_malloc_hook.load(std::memory_order_relaxed);
  return hook ? hook(size) : std::malloc(size);
}

void setProtobufMallocHook(ProtobufMallocHook hook) { g_malloc_hook.store(hook, std::memory_order_relaxed); }

ProtobufWrapper::ProtobufWrapper(char** str) : str_(str) {
  if (str_ && *str_) value_ = *str_;
}

ProtobufWrapper::ProtobufWrapper(ProtobufCBinaryData* bytes) : bytes_(bytes) {
  if (bytes_ && !isProtobufCBinaryDataEmpty(*bytes_)) value_.assign(reinterpret_cast<const char*>(bytes_->data), bytes_->len);
}

ProtobufWrapper::ProtobufWrapper(size_t* count, char*** str_list) : count_(count), strList_(str_list) {
  if (!count_ || !strList_ || *count_ == 0 || !*strList_) return;
  for (size_t i = 0; i < *count_; ++i) values_.emplace_back((*strList_)[i] ? (*strList_)[i] : "");
}

ProtobufWrapper::ProtobufWrapper(size_t* count, ProtobufCBinaryData** bytes_list)
    : count_(count), bytesList_(bytes_list) {
  if (!count_ || !bytesList_ || *count_ == 0 || !*bytesList_) return;
  for (size_t i = 0; i < *count_; ++i) {
    const ProtobufCBinaryData& b = (*bytesList_)[i];
    values_.emplace_back(isProtobufCBinaryDataEmpty(b) ? std::string()
                                                       : std::string(reinterpret_cast<const char*>(b.data), b.len));
  }
}

void ProtobufWrapper::releaseStrList() {
  if (*strList_) {
    for (size_t i = 0; i < *count_; ++i) {
      std::free((*strList_)[i]);
      (*strList_)[i] = nullptr;
    }
    std::free(*strList_);
  }
  *strList_ = nullptr;
  *count_ = 0;
}

void ProtobufWrapper::releaseBytesList() {
  if (*bytesList_) {
    for (size_t i = 0; i < *count_; ++i) {
      std::free((*bytesList_)[i].data);
      (*bytesList_)[i] = ProtobufCBinaryData{0, nullptr};
    }
    std::free(*bytesList_);
  }
  *bytesList_ = nullptr;
  *count_ = 0;
}

void ProtobufWrapper::Pack() {
  if (strList_ && count_) {
    releaseStrList();
    if (values_.empty()) return;
    auto* list = static_cast<char**>(protobufMalloc(values_.size() * sizeof(char*)));
    if (!list) return;
    *strList_ = list;
    for (size_t i = 0; i < values_.size(); ++i) {
      TransformStringToCharPtrDeep(&list[i], values_[i]);
      *count_ = i + 1;  // counted as placed, so a failure below releases it
      if (!list[i]) {
        releaseStrList();
        return;
      }
    }
  } else if (str_) {
    if (*str_ != protobuf_c_empty_string) {
      std::free(*str_);
      *str_ = nullptr;
    }
    TransformStringToCharPtrDeep(str_, value_);
  } else if (bytes_) {
    std::free(bytes_->data);
    *bytes_ = ProtobufCBinaryData{0, nullptr};
    TransformStringToBytes(bytes_, value_);
  } else if (bytesList_ && count_) {
    releaseBytesList();
    if (values_.empty()) return;
    auto* list = static_cast<ProtobufCBinaryData*>(protobufMalloc(values_.size() * sizeof(ProtobufCBinaryData)));
    if (!list) return;
    *bytesList_ = list;
    for (size_t i = 0; i < values_.size(); ++i) {
      list[i] = ProtobufCBinaryData{0, nullptr};
      TransformStringToBytes(&list[i], values_[i]);
      *count_ = i + 1;
      if (!values_[i].empty() && !list[i].data) {
        releaseBytesList();
        return;
      }
    }
  }
}

void ProtobufWrapper::TransformStringToCharPtrDeep(char** dest, const std::string& value) {
  auto* copy = static_cast<char*>(protobufMalloc(value.size() + 1));
  if (copy) {
    std::memcpy(copy, value.data(), value.size());
    copy[value.size()] = '\0';
  }
  *dest = copy;
}

void ProtobufWrapper::TransformStringToBytes(ProtobufCBinaryData* dest, const std::string& value) {
  if (value.empty()) return;
  auto* copy = static_cast<uint8_t*>(protobufMalloc(value.size()));
  if (!copy) return;
  std::memcpy(copy, value.data(), value.size());
  dest->len = value.size();
  dest->data = copy;
}

bool ProtobufWrapper::isProtobufCBinaryDataEmpty(const ProtobufCBinaryData& data) {
  return data.len == 0 || data.data == nullptr;
}

}  // namespace base
}  // namespace tavro
