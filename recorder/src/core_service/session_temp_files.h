// The files of this session. Writers note each temporary file they create
// and report every file they create; files are known by identity (device
// and inode), so a later rename (the account form) changes nothing. With a
// session id (the library gives one to every run of a session) the
// identities also go into a hidden manifest in the folder, so a restarted
// run knows what the killed runs made. At the end of a TS-and-MP4 session
// only the session's own TS files are deleted, and the repair rebuilds only
// its own MP4 files: a folder shared with other sessions keeps theirs.
#pragma once

#include <string>
#include <vector>

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

// Starts the manifest ".session_<id>" in dir (id: 1 to 64 letters and
// digits; anything else keeps the registry in this process only).
void set_session_manifest(const std::string& dir, const std::string& session_id);
// Removes the manifest (a session that ended); the registry stays.
void remove_session_manifest();

// Any thread.
void note_session_file(const std::string& path);
bool is_session_file(const std::string& path);
void note_session_temp_file(const std::string& path);
std::vector<std::string> noted_session_temp_files();
// A noted file was renamed: the note follows it to its new path.
void note_session_temp_file_renamed(const std::string& from, const std::string& to);
// Forgets everything noted (the manifest file stays).
void forget_session_temp_files();

// Deletes the regular files directly in dir whose names end in ".ts", do
// not begin with "." and are noted temporary files of this run or TS files
// of the session's manifest; keeps everything when TAVRO_KEEP_TEMP_FILES is
// "true" in any case. False when a removal failed.
bool clear_temp_files(base::ConfigManager* cfg_mgr, const std::string& dir);

}  // namespace recording
}  // namespace tavro
