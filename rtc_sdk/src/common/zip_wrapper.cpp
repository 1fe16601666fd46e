#include "rtc_sdk/src/common/zip_wrapper.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <memory>

namespace tavro {
namespace commons {
namespace zip {

namespace {

constexpr int kLevel = 9;
constexpr size_t kReadChunk = 65536;

// Regular files only: a folder or a device has no size to read whole.
bool read_whole_file(const std::string& path, std::string& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  struct stat st;
  bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (ok) {
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    ok = std::fread(&bytes[0], 1, bytes.size(), f) == bytes.size();
    if (ok) out.swap(bytes);
  }
  std::fclose(f);
  return ok;
}

int add_entry(const std::string& archive, const std::string& name, const std::string& bytes) {
  if (archive.empty() || name.empty() || bytes.empty()) return -1;
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE, &error);
  if (!za) return -1;
  // The source does not copy: `bytes` outlives zip_close.
  zip_source_t* source = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
  if (!source) {
    zip_discard(za);
    return -1;
  }
  const zip_int64_t index = zip_file_add(za, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(source);
    zip_discard(za);
    return -1;
  }
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kLevel) != 0) {
    zip_discard(za);
    return -1;
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    return -1;
  }
  return 0;
}

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

int unzip_to_buffer(const std::string& archive, const std::string& name, std::string& out) {
  if (archive.empty() || name.empty()) return -1;
  int error = 0;
  std::unique_ptr<zip_t, ArchiveCloser> za(zip_open(archive.c_str(), ZIP_RDONLY, &error));
  if (!za) return -1;
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen(za.get(), name.c_str(), 0));
  if (!entry) return -1;
  // Read in pieces: the size an archive claims is not trusted for allocation.
  std::string bytes;
  char chunk[kReadChunk];
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), chunk, sizeof(chunk));
    if (n < 0) return -1;
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  out.swap(bytes);
  return 0;
}

int unzip_to_file(const std::string& archive, const std::string& name) {
  if (archive.empty() || name.empty()) return -1;
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return -1;
  std::string bytes;
  if (unzip_to_buffer(archive, name, bytes) != 0) return -1;
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return -1;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (written && closed) return 0;
  std::remove(name.c_str());
  return -1;
}

int add_to_zip_from_buffer(const std::string& archive, const std::string& name, const std::string& bytes) {
  return add_entry(archive, name, bytes);
}

int add_to_zip_from_file(const std::string& archive, const std::string& name, const std::string& file) {
  if (archive.empty() || name.empty() || file.empty()) return -1;
  std::string bytes;
  if (!read_whole_file(file, bytes)) return -1;
  return add_entry(archive, name, bytes);
}

int compress_to_buffer(const std::string& in, std::string& out) {
  if (in.empty()) return -1;
  uLongf length = static_cast<uLongf>(compress_bound(in.size()));
  std::string buffer(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&buffer[0]), &length, reinterpret_cast<const Bytef*>(in.data()),
                static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return -1;
  buffer.resize(length);
  out.swap(buffer);
  return 0;
}

int compress_to_buffer(const std::string& in, std::vector<char>& vec, int offset) {
  if (in.empty() || offset < 0) return -1;
  const size_t start = static_cast<size_t>(offset);
  uLongf length = static_cast<uLongf>(compress_bound(in.size()));
  vec.resize(start + length);
  if (compress2(reinterpret_cast<Bytef*>(vec.data() + start), &length, reinterpret_cast<const Bytef*>(in.data()),
                static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return -1;
  vec.resize(start + length);
  return 0;
}

int uncompress_to_buffer(const std::string& in, std::string& out) {
  return uncompress_to_buffer(in.data(), in.size(), out);
}

int uncompress_to_buffer(const char* data, size_t size, std::string& out) {
  if (!data || size == 0) return -1;
  std::string buffer(kMaxInflatedSize, '\0');
  uLongf length = static_cast<uLongf>(buffer.size());
  if (uncompress(reinterpret_cast<Bytef*>(&buffer[0]), &length, reinterpret_cast<const Bytef*>(data),
                 static_cast<uLong>(size)) != Z_OK)
    return -1;
  buffer.resize(length);
  out.swap(buffer);
  return 0;
}

uint64_t compress_bound(uint64_t size) { return compressBound(static_cast<uLong>(size)); }

}  // namespace zip
}  // namespace commons
}  // namespace tavro
