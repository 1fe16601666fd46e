// Stand-in of a DNS server on 127.0.0.1: answers A and AAAA questions from a
// table, on the event loop it is given (the test's own or a StandinLoop).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct event;
struct event_base;

namespace tavro {
namespace test_support {

class DnsStandin {
 public:
  struct Entry {
    std::vector<std::string> a;
    std::vector<std::string> aaaa;
    // No answer at all (a server that went quiet).
    bool silent = false;
  };
  struct Arrival {
    std::string name;  // lower case
    int qtype = 0;     // 1 A, 28 AAAA
  };

  // Binds `sockets` UDP sockets on 127.0.0.1, each with an ephemeral port.
  DnsStandin(event_base* base, int sockets = 1);
  // On the loop's thread, or after that loop stopped running.
  ~DnsStandin();
  DnsStandin(const DnsStandin&) = delete;
  DnsStandin& operator=(const DnsStandin&) = delete;

  // "127.0.0.1:<port>" of socket i.
  std::string address(size_t i = 0) const { return "127.0.0.1:" + std::to_string(ports_.at(i)); }
  size_t sockets() const { return fds_.size(); }

  // Control, from any thread. Unknown names get NXDOMAIN.
  void set(const std::string& name, const Entry& entry);
  void erase(const std::string& name);

  // Record, from any thread.
  int queries() const;
  std::vector<Arrival> arrivals() const;
  int queriesFor(const std::string& name) const;

 private:
  // Beyond this the stand-in stops answering, so no test can loop on it.
  static constexpr int kMaxQueries = 256;

  static void on_read(int fd, short, void* arg);
  bool answer(const unsigned char* q, size_t n, std::vector<unsigned char>& out);

  mutable std::mutex mutex_;
  std::map<std::string, Entry> table_;
  std::vector<Arrival> arrivals_;
  std::vector<int> fds_;
  std::vector<unsigned short> ports_;
  std::vector<event*> events_;
};

}  // namespace test_support
}  // namespace tavro
