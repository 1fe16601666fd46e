// Test-only service double: attaches to the pipes named at the end of its
// command line ("--write N --read M"), first sends uri 200 with its argv
// and open descriptors, then echoes every frame back until uri 201 or a
// broken pipe.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/gallivor.h"
#include "base/jarrowel.h"

namespace {

using tavro::base::packer;
using tavro::base::packet;
using tavro::base::unpacker;

constexpr uint16_t kHelloUri = 200;
constexpr uint16_t kQuitUri = 201;

struct hello_packet : packet {
  hello_packet() : packet(kHelloUri) {}
  void marshall(packer& p) const override {
    packet::marshall(p);
    p << argv << fds;
  }
  std::vector<std::string> argv;
  std::vector<std::string> fds;
};

// Sends back the frame's bytes after the uri unchanged.
struct raw_packet : packet {
  raw_packet(uint16_t u, std::string b) : packet(u), body(std::move(b)) {}
  void marshall(packer& p) const override {
    packet::marshall(p);
    p.push(body.data(), body.size());
  }
  std::string body;
};

struct echo : tavro::base::router_listener {
  tavro::base::jarrowel* router = nullptr;
  tavro::base::gallivor* loop = nullptr;
  bool on_receive_packet(unpacker& u, uint16_t uri) override {
    if (uri == kQuitUri) {
      loop->stop();
      return true;
    }
    std::string body(reinterpret_cast<const char*>(u.buffer()) + 6, u.length() - 6);
    router->write_packet(std::unique_ptr<packet>(new raw_packet(uri, std::move(body))));
    return true;
  }
  bool on_receive_packet(packet const&, uint16_t) override { return true; }
  bool on_error(int) override {
    loop->stop();
    return true;
  }
};

std::vector<std::string> open_fds() {
  std::vector<std::string> out;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  const int own = dirfd(dir);
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
    char target[256] = {0};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
    out.push_back(std::string(e->d_name) + ":" + target);
  }
  closedir(dir);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[argc - 4], "--write") != 0 ||
      std::strcmp(argv[argc - 2], "--read") != 0) {
    return 2;
  }
  std::unique_ptr<hello_packet> hello(new hello_packet);
  for (int i = 0; i < argc; ++i) hello->argv.push_back(argv[i]);
  hello->fds = open_fds();

  tavro::base::gallivor loop;
  tavro::base::jarrowel router(false);
  echo listener;
  listener.router = &router;
  listener.loop = &loop;
  router.register_listener(&listener);
  std::vector<const char*> fds = {argv[argc - 1], argv[argc - 3]};  // read, then write
  if (router.start(fds, &loop) != 0) return 3;
  router.write_packet(std::move(hello));
  tavro::base::timer_event* t = loop.add_timer(500, [](int, void*) {}, nullptr);
  loop.run();
  loop.remove_timer(t);
  router.release();
  return 0;
}
