// Zip archives on disk and zlib-format byte strings: the one place that
// calls libzip. Stateless; every function answers 0 on success and -1 on
// failure and never throws. Two calls writing one archive at the same time
// are not coordinated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavro {
namespace commons {
namespace zip {

// Largest inflated size the decompressors accept.
constexpr size_t kMaxInflatedSize = 65536;

// Replaces `out` by the bytes of entry `name`.
int unzip_to_buffer(const std::string& archive, const std::string& name, std::string& out);
// Writes entry `name` to a file of that name in the working directory. A
// name holding '/' or ".." is refused, so nothing lands outside it.
int unzip_to_file(const std::string& archive, const std::string& name);

// Both add one deflated entry (level 9, no comment), creating the archive
// when it does not exist; an entry of the same name is replaced. Nothing is
// written for empty bytes or an empty or unreadable file.
int add_to_zip_from_buffer(const std::string& archive, const std::string& name, const std::string& bytes);
int add_to_zip_from_file(const std::string& archive, const std::string& name, const std::string& file);

// zlib format at the default level.
int compress_to_buffer(const std::string& in, std::string& out);
// Keeps vec[0, offset) and puts the stream after it; vec ends at its end.
int compress_to_buffer(const std::string& in, std::vector<char>& vec, int offset);
// At most kMaxInflatedSize bytes; `out` is left alone on failure.
int uncompress_to_buffer(const std::string& in, std::string& out);
int uncompress_to_buffer(const char* data, size_t size, std::string& out);

uint64_t compress_bound(uint64_t size);

}  // namespace zip
}  // namespace commons
}  // namespace tavro
