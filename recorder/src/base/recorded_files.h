// What writers of recorded files report, from any thread: each file they
// create (the service keeps the session's own files by identity, whatever
// names they get later) and each failed write (the service turns the first
// failure of each file into an error for the customer and ends the session
// as failed).
#pragma once

#include <functional>
#include <string>

namespace tavro {
namespace base {

using FileCreatedListener = std::function<void(const std::string& path)>;
void set_file_created_listener(FileCreatedListener listener);
void report_file_created(const std::string& path);

// error: the errno of the failure (ENOSPC, EIO, EROFS, ...).
using WriteFailureListener = std::function<void(const std::string& path, int error)>;

// The listener is called outside the registry's lock, at most once per
// path; null removes it.
void set_write_failure_listener(WriteFailureListener listener);
void report_write_failure(const std::string& path, int error);
// Whether any write failed since the start (or the last reset).
bool write_failure_reported();
void reset_write_failures();

// 0 when a file can be created in dir (tried with a hidden file that is
// removed again), else the errno: ENOTDIR for a regular file, EROFS, EACCES,
// ENOSPC, ...
int folder_write_error(const std::string& dir);

}  // namespace base
}  // namespace tavro
