#include "core_service/file_info/info_file_repair.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "base/config_manager.h"
#include "base/log.h"
#include "core_service/file_info/info_seconds_text.h"

namespace tavro {
namespace recording {

namespace {

using tavro::base::ERROR_LOG;
using tavro::base::NOTICE_LOG;
using tavro::base::WARN_LOG;

constexpr auto kRepairModule = tavro::base::TAVRO_LOG_MODULE_MEDIA_FILE;
constexpr const char* kNewSession = "new session started";

struct Line {
  uint64_t ms = 0;
  std::string text;  // media file name, words, newline
};

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "12.345 name create \n": false for anything else.
bool parseLine(const std::string& raw, Line* out) {
  const size_t blank = raw.find(' ');
  if (blank == std::string::npos || blank == 0) return false;
  const std::string number = raw.substr(0, blank);
  char* end = nullptr;
  const double seconds = std::strtod(number.c_str(), &end);
  if (end == number.c_str() || *end != '\0' || !(seconds >= 0) || seconds > 1e9) return false;
  out->ms = static_cast<uint64_t>(seconds * 1000.0 + 0.5);
  out->text = raw.substr(blank + 1) + "\n";
  return true;
}

// The media file name and the line's first word.
void nameAndKind(const std::string& text, std::string* name, std::string* kind) {
  const size_t blank = text.find(' ');
  *name = text.substr(0, blank);
  kind->clear();
  if (blank == std::string::npos) return;
  const size_t from = blank + 1;
  const size_t to = text.find_first_of(" \n", from);
  *kind = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// A visible file the session closed holds timed lines of its own.
bool holdsLines(const std::string& path) {
  std::ifstream in(path);
  std::string raw;
  while (std::getline(in, raw)) {
    if (!raw.empty() && raw != kNewSession) return true;
  }
  return false;
}

int64_t mediaDurationMs(const InfoFileRepairConfig& config, const std::string& name) {
  return config.media_duration_ms ? config.media_duration_ms(config.dir + name) : -1;
}

bool repairOne(base::ConfigManager* cfg, const InfoFileRepairConfig& config,
               const std::string& hidden, const std::string& visible) {
  std::ifstream in(hidden);
  if (!in.is_open()) return false;
  bool new_session = false;
  std::vector<Line> lines;
  std::string raw;
  while (std::getline(in, raw)) {
    if (raw == kNewSession) {
      new_session = true;
      continue;
    }
    Line line;
    if (parseLine(raw, &line)) lines.push_back(line);
  }
  if (lines.empty()) return false;

  // Files created and not closed since, with their create times.
  std::map<std::string, uint64_t> open;
  for (const Line& line : lines) {
    std::string name, kind;
    nameAndKind(line.text, &name, &kind);
    if (kind == "create") open[name] = line.ms;
    if (kind == "close") open.erase(name);
  }
  for (const auto& created : open) {
    int64_t held = mediaDurationMs(config, created.first);
    if (held < 0 && endsWith(created.first, ".mp4")) {
      // Killed before its first fragment: the TS written beside it holds
      // the same packets, and the MP4 is rebuilt from it.
      const std::string twin = created.first.substr(0, created.first.size() - 3) + "ts";
      held = mediaDurationMs(config, twin);
      if (held >= 0) {
        TAVRO_SLOG(cfg, NOTICE_LOG, kRepairModule)
            << visible << ": " << created.first << " closed at the length of " << twin;
      }
    }
    if (held < 0) {
      // Nothing says how long it is: the create line stands alone.
      TAVRO_SLOG(cfg, WARN_LOG, kRepairModule)
          << visible << ": " << created.first << " cannot be read, no close line";
      continue;
    }
    Line close;
    close.ms = created.second + static_cast<uint64_t>(held);
    close.text = created.first + " close \n";
    lines.push_back(close);
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.ms < b.ms; });

  const std::string tmp = visible + ".repair";
  {
    std::ofstream out(tmp, std::ios::out | std::ios::trunc);
    if (new_session) out << kNewSession << "\n";
    for (const Line& line : lines) out << info_seconds_text(line.ms) << " " << line.text;
    out.close();
    if (out.fail()) {
      TAVRO_SLOG(cfg, ERROR_LOG, kRepairModule) << tmp << " write failure";
      ::unlink(tmp.c_str());
      return false;
    }
  }
  if (::rename(tmp.c_str(), visible.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  TAVRO_SLOG(cfg, NOTICE_LOG, kRepairModule)
      << visible << " written from " << hidden << ": " << lines.size() << " lines, "
      << open.size() << " files closed";
  return true;
}

}  // namespace

int repairInfoFiles(base::ConfigManager* cfg, const InfoFileRepairConfig& config) {
  DIR* dir = ::opendir(config.dir.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> hidden_names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.compare(0, 5, ".uid_") == 0 && endsWith(name, ".txt")) hidden_names.push_back(name);
  }
  ::closedir(dir);
  std::sort(hidden_names.begin(), hidden_names.end());
  int written = 0;
  for (const std::string& name : hidden_names) {
    const std::string hidden = config.dir + name;
    const std::string visible = config.dir + name.substr(1);
    struct stat st;
    if (::lstat(hidden.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (config.accept && !config.accept(hidden)) continue;
    const timespec& before = config.written_before;
    if ((before.tv_sec != 0 || before.tv_nsec != 0) &&
        (st.st_mtim.tv_sec > before.tv_sec ||
         (st.st_mtim.tv_sec == before.tv_sec && st.st_mtim.tv_nsec >= before.tv_nsec))) {
      continue;
    }
    if (::lstat(visible.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || holdsLines(visible))) {
      continue;
    }
    if (repairOne(cfg, config, hidden, visible)) ++written;
  }
  return written;
}

}  // namespace recording
}  // namespace tavro
