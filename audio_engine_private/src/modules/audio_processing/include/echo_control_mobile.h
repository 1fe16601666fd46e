// The module's light-weight echo control as its owner sees it.
#pragma once

#include <cstddef>

namespace TavroRTC {

class EchoControlMobile {
 public:
  enum RoutingMode {
    kQuietEarpieceOrHeadset = 0,
    kEarpiece = 1,
    kLoudEarpiece = 2,
    kSpeakerphone = 3,
    kLoudSpeakerphone = 4
  };

  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual int set_routing_mode(int mode) = 0;
  virtual int enable_comfort_noise(bool enable) = 0;
  virtual bool is_comfort_noise_enabled() const = 0;
  virtual int set_magic_id(int magic_id) = 0;
  // The last capture frame's echo state, 0..3.
  virtual int echo_state() const = 0;
  // Suppression depth of the first controller in dB; 0 without one.
  virtual int suppression_level() const = 0;
  virtual int SetEchoPath(const void* echo_path, size_t size_bytes) = 0;
  virtual int GetEchoPath(void* echo_path, size_t size_bytes) const = 0;
  virtual int routing_mode() const = 0;

  static size_t echo_path_size_bytes();

 protected:
  virtual ~EchoControlMobile() = default;
};

}  // namespace TavroRTC
