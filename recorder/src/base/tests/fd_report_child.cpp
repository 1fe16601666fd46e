// Test-only program: writes "<fd>:<target>\n" for each of its open
// descriptors to the descriptor named by argv[1], then exits 0.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int out = std::atoi(argv[1]);
  std::string report;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  const int own = dirfd(dir);
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd == own) continue;
    char target[256] = {0};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) continue;
    report += std::to_string(fd) + ":" + target + "\n";
  }
  closedir(dir);
  ssize_t ignored = write(out, report.data(), report.size());
  (void)ignored;
  return 0;
}
