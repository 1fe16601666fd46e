// Typed signals and slots between the RTC core's objects. A receiver derives
// from has_slots; its connections are dropped when it is destroyed, so a
// signal never calls an object that is gone, also when a slot destroys
// another receiver during an emit. signal0 .. signal7 take that many
// arguments; the thread policy st takes no lock, mt one recursive mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace sigslot {

namespace thread {
struct st {
  void lock() {}
  void unlock() {}
};
struct mt {
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};
}  // namespace thread

template <class mt_policy>
class lock_block {
 public:
  explicit lock_block(mt_policy& m) : m_(m) { m_.lock(); }
  ~lock_block() { m_.unlock(); }
  lock_block(const lock_block&) = delete;
  lock_block& operator=(const lock_block&) = delete;

 private:
  mt_policy& m_;
};

class has_slots_interface;

class signal_base_interface {
 public:
  // The receiver is going away: forget it without calling back.
  virtual void slot_disconnect(has_slots_interface* receiver) = 0;

 protected:
  virtual ~signal_base_interface() {}
};

class has_slots_interface {
 public:
  virtual void signal_connect(signal_base_interface* sender) = 0;
  virtual void signal_disconnect(signal_base_interface* sender) = 0;
  virtual void disconnect_all() = 0;

 protected:
  virtual ~has_slots_interface() {}
};

template <class mt_policy = thread::st>
class has_slots : public has_slots_interface, public mt_policy {
 public:
  has_slots() = default;
  // A copy starts without connections.
  has_slots(const has_slots&) : has_slots_interface(), mt_policy() {}
  has_slots& operator=(const has_slots&) { return *this; }
  ~has_slots() override { disconnect_all(); }

  void signal_connect(signal_base_interface* sender) override {
    lock_block<mt_policy> lock(*this);
    senders_.insert(sender);
  }
  void signal_disconnect(signal_base_interface* sender) override {
    lock_block<mt_policy> lock(*this);
    senders_.erase(sender);
  }
  void disconnect_all() override {
    std::set<signal_base_interface*> senders;
    {
      lock_block<mt_policy> lock(*this);
      senders.swap(senders_);
    }
    for (signal_base_interface* s : senders) s->slot_disconnect(this);
  }

 private:
  std::set<signal_base_interface*> senders_;
};

template <class mt_policy, class... Args>
class signal_with_args : public signal_base_interface, public mt_policy {
 public:
  typedef std::function<void(Args...)> slot_type;

  signal_with_args() = default;
  signal_with_args(const signal_with_args&) = delete;
  signal_with_args& operator=(const signal_with_args&) = delete;
  ~signal_with_args() override { disconnect_all(); }

  template <class T>
  void connect(T* receiver, void (T::*method)(Args...)) {
    connect(static_cast<has_slots_interface*>(receiver), [receiver, method](Args... args) {
      (receiver->*method)(std::forward<Args>(args)...);
    });
  }
  // A function that lives as long as the receiver's connection.
  void connect(has_slots_interface* receiver, slot_type slot) {
    if (!receiver || !slot) return;
    {
      lock_block<mt_policy> lock(*this);
      slots_.emplace(++last_id_, connection{receiver, std::move(slot)});
    }
    receiver->signal_connect(this);
  }

  void disconnect(has_slots_interface* receiver) {
    if (!drop(receiver)) return;
    receiver->signal_disconnect(this);
  }
  void disconnect_all() {
    std::set<has_slots_interface*> receivers;
    {
      lock_block<mt_policy> lock(*this);
      for (auto& s : slots_) receivers.insert(s.second.receiver);
      slots_.clear();
    }
    for (has_slots_interface* r : receivers) r->signal_disconnect(this);
  }
  bool connected(has_slots_interface* receiver) {
    lock_block<mt_policy> lock(*this);
    for (auto& s : slots_)
      if (s.second.receiver == receiver) return true;
    return false;
  }
  size_t size() {
    lock_block<mt_policy> lock(*this);
    return slots_.size();
  }

  // Slots run in connection order on the emitting thread; one connected
  // during the emit waits for the next, one dropped during it is skipped.
  void emit(Args... args) {
    std::vector<uint64_t> ids;
    {
      lock_block<mt_policy> lock(*this);
      ids.reserve(slots_.size());
      for (auto& s : slots_) ids.push_back(s.first);
    }
    for (uint64_t id : ids) {
      slot_type slot;
      {
        lock_block<mt_policy> lock(*this);
        auto it = slots_.find(id);
        if (it == slots_.end()) continue;
        slot = it->second.slot;
      }
      slot(args...);
    }
  }
  void operator()(Args... args) { emit(args...); }

  void slot_disconnect(has_slots_interface* receiver) override { drop(receiver); }

 private:
  struct connection {
    has_slots_interface* receiver;
    slot_type slot;
  };

  bool drop(has_slots_interface* receiver) {
    lock_block<mt_policy> lock(*this);
    bool found = false;
    for (auto it = slots_.begin(); it != slots_.end();) {
      if (it->second.receiver == receiver) {
        it = slots_.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    return found;
  }

  std::map<uint64_t, connection> slots_;
  uint64_t last_id_ = 0;
};

template <class mt_policy = thread::st>
class signal0 : public signal_with_args<mt_policy> {};
template <class A1, class mt_policy = thread::st>
class signal1 : public signal_with_args<mt_policy, A1> {};
template <class A1, class A2, class mt_policy = thread::st>
class signal2 : public signal_with_args<mt_policy, A1, A2> {};
template <class A1, class A2, class A3, class mt_policy = thread::st>
class signal3 : public signal_with_args<mt_policy, A1, A2, A3> {};
template <class A1, class A2, class A3, class A4, class mt_policy = thread::st>
class signal4 : public signal_with_args<mt_policy, A1, A2, A3, A4> {};
template <class A1, class A2, class A3, class A4, class A5, class mt_policy = thread::st>
class signal5 : public signal_with_args<mt_policy, A1, A2, A3, A4, A5> {};
template <class A1, class A2, class A3, class A4, class A5, class A6, class mt_policy = thread::st>
class signal6 : public signal_with_args<mt_policy, A1, A2, A3, A4, A5, A6> {};
template <class A1, class A2, class A3, class A4, class A5, class A6, class A7, class mt_policy = thread::st>
class signal7 : public signal_with_args<mt_policy, A1, A2, A3, A4, A5, A6, A7> {};

}  // namespace sigslot
