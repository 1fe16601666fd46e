#include <stdarg.h>
#include <stdio.h>

#include <cstring>
#include <memory>

#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/rw_lock_wrapper.h"

namespace TavroRTC {
namespace {

class FileWrapperImpl : public FileWrapper {
 public:
  FileWrapperImpl() : rw_lock_(RWLockWrapper::CreateRWLock()) { file_name_[0] = '\0'; }
  ~FileWrapperImpl() override {
    if (id_ != nullptr) fclose(id_);
  }

  int Read(void* buf, int length) override {
    WriteLockScoped lock(*rw_lock_);
    if (length < 0 || id_ == nullptr) return -1;
    const size_t bytes = fread(buf, 1, static_cast<size_t>(length), id_);
    if (bytes != static_cast<size_t>(length) && !looping_) CloseFileImpl();
    return static_cast<int>(bytes);
  }

  int Rewind() override {
    WriteLockScoped lock(*rw_lock_);
    if (looping_ || !read_only_) {
      if (id_ != nullptr) {
        size_in_bytes_ = 0;
        return fseek(id_, 0, SEEK_SET);
      }
    }
    return -1;
  }

  bool Open() const override {
    ReadLockScoped lock(*rw_lock_);
    if (managed_file_handle_) return file_name_[0] != '\0';
    return open_;
  }

  int OpenFile(const char* file_name, bool read_only, bool loop, bool text) override {
    WriteLockScoped lock(*rw_lock_);
    if (file_name == nullptr) return -1;
    const size_t length = strlen(file_name);
    if (length > kMaxFileNameSize - 1) return -1;
    read_only_ = read_only;
    looping_ = loop;
    text_ = text;
    memcpy(file_name_, file_name, length + 1);
    return OpenImpl();
  }

  int Reopen() override {
    WriteLockScoped lock(*rw_lock_);
    return OpenImpl();
  }

  int CloseFile() override {
    WriteLockScoped lock(*rw_lock_);
    file_name_[0] = '\0';
    return CloseFileImpl();
  }

  int SetMaxFileSize(size_t bytes) override {
    WriteLockScoped lock(*rw_lock_);
    max_size_in_bytes_ = bytes;
    return 0;
  }

  int Flush() override {
    WriteLockScoped lock(*rw_lock_);
    if (id_ != nullptr) return fflush(id_);
    return -1;
  }

  int FileName(char* file_name_utf8, size_t size) const override {
    ReadLockScoped lock(*rw_lock_);
    const size_t length = strlen(file_name_);
    if (length == 0 || file_name_utf8 == nullptr || size == 0) return -1;
    const size_t n = length < size - 1 ? length : size - 1;
    memcpy(file_name_utf8, file_name_, n);
    file_name_utf8[n] = '\0';
    return 0;
  }

  int WriteText(const char* format, ...) override {
    WriteLockScoped lock(*rw_lock_);
    if (format == nullptr || read_only_ || id_ == nullptr) return -1;
    va_list args;
    va_start(args, format);
    const int num_chars = vfprintf(id_, format, args);
    va_end(args);
    if (num_chars < 0) {
      CloseFileImpl();
      return -1;
    }
    return num_chars;
  }

  bool Write(const void* buf, int length) override {
    WriteLockScoped lock(*rw_lock_);
    if (buf == nullptr || length < 0 || read_only_) return false;
    if (id_ == nullptr) {
      if (!managed_file_handle_ || file_name_[0] == '\0' || OpenImpl() != 0) return false;
    }
    if (max_size_in_bytes_ > 0 &&
        size_in_bytes_ + static_cast<size_t>(length) > max_size_in_bytes_) {
      fflush(id_);
      return false;
    }
    const size_t written = fwrite(buf, 1, static_cast<size_t>(length), id_);
    if (written > 0) {
      size_in_bytes_ += written;
      return true;
    }
    CloseFileImpl();
    return false;
  }

  // Unlocked: the only caller (the trace) holds its own lock.
  size_t FileSize() override {
    if (id_ == nullptr && managed_file_handle_ && file_name_[0] != '\0') OpenImpl();
    if (id_ == nullptr) return 0;
    const long current = ftell(id_);
    if (fseek(id_, 0, SEEK_END) != 0) return 0;
    const long end = ftell(id_);
    fseek(id_, current < 0 ? 0 : current, SEEK_SET);
    return end < 0 ? 0 : static_cast<size_t>(end);
  }

  void SetReopenOnDemand() override {
    WriteLockScoped lock(*rw_lock_);
    managed_file_handle_ = true;
  }

 private:
  int OpenImpl() {
    const char* mode = text_ ? (read_only_ ? "rt" : "at") : (read_only_ ? "rb" : "wb");
    FILE* tmp_id = fopen(file_name_, mode);
    if (tmp_id == nullptr) return -1;
    if (id_ != nullptr) fclose(id_);
    id_ = tmp_id;
    open_ = true;
    size_in_bytes_ = 0;
    return 0;
  }

  // Keeps the name, so reopen-on-demand can open it again.
  int CloseFileImpl() {
    if (id_ != nullptr) {
      fclose(id_);
      id_ = nullptr;
    }
    open_ = false;
    return 0;
  }

  std::unique_ptr<RWLockWrapper> rw_lock_;
  FILE* id_ = nullptr;
  bool open_ = false;
  bool looping_ = false;
  bool read_only_ = false;
  bool text_ = false;
  bool managed_file_handle_ = false;
  size_t max_size_in_bytes_ = 0;
  size_t size_in_bytes_ = 0;
  char file_name_[kMaxFileNameSize];
};

}  // namespace

FileWrapper* FileWrapper::Create() { return new FileWrapperImpl(); }

bool FileWrapper::Rename(const char* from, const char* to) { return rename(from, to) == 0; }

bool FileWrapper::Remove(const char* name) { return remove(name) == 0; }

}  // namespace TavroRTC
