#include "rtc_sdk/src/common/dns_parser.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace commons {

bool is_ipv4_address_text(const std::string& text) { return ip::is_ipv4_literal(text); }

bool is_ipv6_address_text(const std::string& text) { return text.find(':') != std::string::npos; }

bool is_address_text(const std::string& text) { return is_ipv4_address_text(text) || is_ipv6_address_text(text); }

namespace {

std::string numeric_host(const sockaddr* sa, socklen_t len) {
  char buf[NI_MAXHOST] = {0};
  if (getnameinfo(sa, len, buf, sizeof(buf), nullptr, 0, NI_NUMERICHOST) != 0) return std::string();
  return std::string(buf);
}

// Records are outside input: lengths are checked against the family.
std::vector<std::string> address_texts(const addrinfo* records) {
  std::vector<std::string> out;
  for (const addrinfo* ai = records; ai; ai = ai->ai_next) {
    if (!ai->ai_addr) continue;
    std::string text;
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      text = numeric_host(ai->ai_addr, sizeof(sockaddr_in));
      if (!text.empty()) log(LOG_FILTER_INFO, "[dns] parsed ip %s", text.c_str());
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      text = numeric_host(ai->ai_addr, sizeof(sockaddr_in6));
    } else {
      continue;
    }
    if (!is_ipv4_address_text(text)) {
      if (!is_ipv6_address_text(text)) continue;
      text = text.substr(0, text.find('%'));
    }
    if (is_address_text(text)) out.push_back(text);
  }
  return out;
}

}  // namespace

dns_parser_manager::~dns_parser_manager() {
  // Pending lookups are dropped without an answer.
  std::map<unsigned, parser_item> pending;
  pending.swap(parsers_);
  for (auto& kv : pending) delete kv.second.parser;
}

unsigned dns_parser_manager::create_parser(callback_type&& callback, io_engine_base* engine, const std::string& host,
                                           const std::vector<std::string>* dns_servers, int family, int socktype,
                                           int protocol, int flags) {
  if (!creator_) return 0;
  unsigned id = get_available_id();
  if (id == 0) return 0;
  dns_parser_base* parser = creator_(this, id);
  if (!parser) return 0;
  if (parsers_.count(id)) {
    delete parser;
    return 0;
  }
  parser_item& item = parsers_[id];
  item.parser = parser;
  item.callback = std::move(callback);
  notifyStartParseDns(id, host);
  if (parser->query(engine, host, dns_servers, family, socktype, protocol, flags)) return id;
  notifyEndParseDns(id, -1, std::vector<std::string>());
  // Never started, so nothing will complete it: drop the entry now.
  auto it = parsers_.find(id);
  if (it != parsers_.end()) {
    dns_parser_base* p = it->second.parser;
    parsers_.erase(it);
    delete p;
  }
  return 0;
}

void dns_parser_manager::on_parse(unsigned id, int err, addrinfo* records) {
  auto it = parsers_.find(id);
  if (it == parsers_.end()) return;
  if (it->second.callback) {
    std::vector<std::string> list;
    if (err == 0 && records) list = address_texts(records);
    callback_type cb = std::move(it->second.callback);
    notifyEndParseDns(id, err, list);
    cb(err, list);
  }
  // The callback may have queried or cancelled again: look the id up anew.
  it = parsers_.find(id);
  if (it != parsers_.end()) parsers_.erase(it);
}

void dns_parser_manager::erase_handler(unsigned id) {
  auto it = parsers_.find(id);
  if (it == parsers_.end()) return;
  it->second.callback = nullptr;
  if (it->second.parser) it->second.parser->cancel();
}

void dns_parser_manager::registerObserver(std::shared_ptr<IDnsParserObserver>& observer) {
  if (!observer) return;
  for (auto& w : observers_) {
    auto live = w.lock();
    if (live && live == observer) return;
  }
  observers_.push_back(observer);
}

void dns_parser_manager::unregisterObserver(std::shared_ptr<IDnsParserObserver>& observer) {
  for (auto it = observers_.begin(); it != observers_.end(); ++it) {
    auto live = it->lock();
    if (live && live == observer) {
      observers_.erase(it);
      return;
    }
  }
}

template <typename F>
void dns_parser_manager::for_each_observer(F&& f) {
  // Index walk: an observer may register or unregister during its call.
  for (size_t i = 0; i < observers_.size();) {
    std::shared_ptr<IDnsParserObserver> live = observers_[i].lock();
    if (!live) {
      observers_.erase(observers_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    f(*live);
    ++i;
  }
}

void dns_parser_manager::notifyStartParseDns(unsigned id, const std::string& host) {
  for_each_observer([&](IDnsParserObserver& o) { o.onStartParseDns(id, host); });
}

void dns_parser_manager::notifyEndParseDns(unsigned id, int err, const std::vector<std::string>& addresses) {
  for_each_observer([&](IDnsParserObserver& o) { o.onEndParseDns(id, err, addresses); });
}

void dns_parser_manager::notifyParseDnsByCache(const std::string& host, const std::vector<std::string>& addresses) {
  for_each_observer([&](IDnsParserObserver& o) { o.onParseDnsByCache(host, addresses); });
}

}  // namespace commons
}  // namespace tavro
