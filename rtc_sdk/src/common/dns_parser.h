// Asynchronous host-name queries: the query object interface, the manager
// that numbers queries and tells observers about them, and the caller's
// handle that cancels its query when it goes away.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct addrinfo;

namespace tavro {
namespace commons {

class io_engine_base;
class dns_parser_manager;

class dns_parser_base {
 public:
  virtual ~dns_parser_base() {}
  // False when the lookup did not start; then no answer is ever delivered.
  virtual bool query(io_engine_base* engine, const std::string& host, const std::vector<std::string>* dns_servers,
                     int family, int socktype, int protocol, int flags) = 0;
  virtual void cancel() = 0;
};

class IDnsParserObserver {
 public:
  virtual ~IDnsParserObserver() {}
  virtual void onStartParseDns(unsigned id, const std::string& host) = 0;
  virtual void onEndParseDns(unsigned id, int err, const std::vector<std::string>& addresses) = 0;
  virtual void onParseDnsByCache(const std::string& host, const std::vector<std::string>& addresses) = 0;
};

// Usable IPv4 text (dotted digits, three dots, not "0.0.0.0") or any text
// holding ':' (IPv6). The DNS cache applies the same test.
bool is_ipv4_address_text(const std::string& text);
bool is_ipv6_address_text(const std::string& text);
bool is_address_text(const std::string& text);

class dns_parser_manager {
 public:
  typedef std::function<void(int, const std::vector<std::string>&)> callback_type;
  typedef dns_parser_base* (*parser_creator)(dns_parser_manager* manager, unsigned id);

  struct parser_item {
    // Owned until the query completes; the query object then destroys itself.
    dns_parser_base* parser = nullptr;
    callback_type callback;
  };

  dns_parser_manager() = default;
  ~dns_parser_manager();
  dns_parser_manager(const dns_parser_manager&) = delete;
  dns_parser_manager& operator=(const dns_parser_manager&) = delete;

  // Without a creator every query is refused.
  void set_parser_creator(parser_creator creator) { creator_ = creator; }

  // Query id, or 0 when the query was refused (the callback is then dropped).
  unsigned create_parser(callback_type&& callback, io_engine_base* engine, const std::string& host,
                         const std::vector<std::string>* dns_servers, int family, int socktype, int protocol,
                         int flags);
  // The query object's completion.
  void on_parse(unsigned id, int err, addrinfo* records);
  // Drops the callback and cancels the lookup; the entry goes at completion.
  void erase_handler(unsigned id);
  bool is_pending(unsigned id) const { return parsers_.count(id) != 0; }

  void registerObserver(std::shared_ptr<IDnsParserObserver>& observer);
  void unregisterObserver(std::shared_ptr<IDnsParserObserver>& observer);
  void notifyStartParseDns(unsigned id, const std::string& host);
  void notifyEndParseDns(unsigned id, int err, const std::vector<std::string>& addresses);
  void notifyParseDnsByCache(const std::string& host, const std::vector<std::string>& addresses);

  unsigned get_available_id() { return next_id_++; }

 private:
  template <typename F>
  void for_each_observer(F&& f);

  parser_creator creator_ = nullptr;
  std::map<unsigned, parser_item> parsers_;
  std::vector<std::weak_ptr<IDnsParserObserver>> observers_;
  unsigned next_id_ = 1;
};

// The caller's handle of one query; destroying it cancels the query.
class dns_parser {
 public:
  dns_parser(dns_parser_manager* manager, unsigned id) : manager_(manager), id_(id) {}
  ~dns_parser() {
    if (manager_) manager_->erase_handler(id_);
  }
  dns_parser(const dns_parser&) = delete;
  dns_parser& operator=(const dns_parser&) = delete;
  unsigned id() const { return id_; }

 private:
  dns_parser_manager* manager_;
  unsigned id_;
};

}  // namespace commons
}  // namespace tavro
