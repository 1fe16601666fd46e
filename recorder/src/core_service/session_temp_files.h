// The temporary MPEG-TS files of this session. Writers note each temporary
// file they create; at the end of a TS-and-MP4 session only noted files are
// deleted, so a recording folder shared with other sessions keeps theirs.
#pragma once

#include <string>
#include <vector>

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

// Any thread.
void note_session_temp_file(const std::string& path);
std::vector<std::string> noted_session_temp_files();
// A noted file was renamed: the note follows it to its new path.
void note_session_temp_file_renamed(const std::string& from, const std::string& to);
void forget_session_temp_files();

// Deletes the noted regular files directly in dir whose names end in ".ts"
// and do not begin with "."; keeps everything when TAVRO_KEEP_TEMP_FILES is
// "true" in any case. False when a removal failed.
bool clear_temp_files(base::ConfigManager* cfg_mgr, const std::string& dir);

}  // namespace recording
}  // namespace tavro
