// Lock-protected stdio file with an optional byte limit and a
// reopen-on-demand mode (a file closed after a failed write is opened again
// by name on the next write).
#pragma once

#include <cstddef>

namespace TavroRTC {

class InStream {
 public:
  virtual int Read(void* buf, int len) = 0;
  virtual int Rewind() { return -1; }
  virtual ~InStream() = default;
};

class OutStream {
 public:
  virtual bool Write(const void* buf, int len) = 0;
  virtual int Rewind() { return -1; }
  virtual ~OutStream() = default;
};

class FileWrapper : public InStream, public OutStream {
 public:
  static constexpr size_t kMaxFileNameSize = 1024;

  static FileWrapper* Create();

  int Read(void* buf, int length) override = 0;
  int Rewind() override = 0;
  ~FileWrapper() override = default;
  virtual bool Open() const = 0;
  virtual int OpenFile(const char* file_name, bool read_only, bool loop = false,
                       bool text = false) = 0;
  virtual int Reopen() = 0;
  virtual int CloseFile() = 0;
  virtual int SetMaxFileSize(size_t bytes) = 0;
  virtual int Flush() = 0;
  virtual int FileName(char* file_name_utf8, size_t size) const = 0;
  virtual int WriteText(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  bool Write(const void* buf, int length) override = 0;
  virtual size_t FileSize() = 0;
  virtual void SetReopenOnDemand() = 0;

  static bool Rename(const char* from, const char* to);
  static bool Remove(const char* name);
};

}  // namespace TavroRTC
