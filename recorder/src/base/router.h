// Transport-neutral pipe endpoint and the listener that receives from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/packer.h"

namespace tavro {
namespace base {

class gallivor;
class ConfigManager;

class router_listener {
 public:
  virtual ~router_listener() = default;
  // The unpacker stands at offset 4 (the uri).
  virtual bool on_receive_packet(unpacker& p, uint16_t uri) = 0;
  virtual bool on_receive_packet(packet const& p, uint16_t uri) = 0;
  // Poll revents bits, 4096 (illegal frame length) or 16384 (broken pipe).
  virtual bool on_error(int code) = 0;
};

class router {
 public:
  router() = default;
  virtual ~router() = default;
  // args: in spawn mode the program's argument vector, in attach mode the
  // read and write descriptors as decimal texts.
  // extra_env: "NAME=value" entries the started program gets on top of
  // this process's environment (spawn mode; secrets travel this way, never
  // on the command line). Null for none.
  virtual int start(std::vector<const char*>& args, gallivor* loop,
                    const std::vector<std::string>* extra_env = nullptr) = 0;
  virtual int restart(std::vector<const char*>& args, gallivor* loop,
                      const std::vector<std::string>* extra_env = nullptr) = 0;
  // 0, or -ETIMEDOUT when a started program had to be killed because it
  // gave no sign of life for the exit wait (see set_exit_wait_ms).
  virtual int release() = 0;
  virtual int write_packet(packet* p) = 0;  // takes ownership
  virtual int write_packet(std::unique_ptr<packet> p) = 0;

  // Spawn mode: how long release and restart wait for the started program
  // after its last sign of life (bytes on its pipe) before SIGKILL.
  virtual void set_exit_wait_ms(int32_t ms) { (void)ms; }
  // Bytes the other side wrote that this side has not read yet.
  virtual size_t unread_bytes() const { return 0; }
  // Spawn mode: SIGKILL the started program; its pipes then hang up.
  virtual bool kill_child() { return false; }
  // Once the loop no longer runs, from the one thread that now owns the
  // pipe: writes what waits, then p when nothing else is left and p fits
  // one atomic pipe write. True when p went out.
  virtual bool write_unlooped(const packet& p) {
    (void)p;
    return false;
  }

  int register_listener(router_listener* listener) {
    listener_ = listener;
    return 0;
  }
  void set_config_manager(ConfigManager* cfg_mgr) { cfg_mgr_ = cfg_mgr; }

 protected:
  router_listener* listener_ = nullptr;  // not owned
  ConfigManager* cfg_mgr_ = nullptr;     // not owned
};

}  // namespace base
}  // namespace tavro
