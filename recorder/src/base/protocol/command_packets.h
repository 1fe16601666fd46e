// Commands from the library to the service.
// Fields are declared in wire order.
#pragma once

#include <cstdint>
#include <string>

#include "base/packer.h"
#include "base/protocol/message_uri.h"

namespace tavro {
namespace protocol {

// Also sent by the service when it ends the session.
struct leave_packet : base::packet {
  uint32_t reason = 0;  // 0 from the library; LEAVE_PATH_CODE bits from the service

  leave_packet() : base::packet(LEAVE_URI) {}
  explicit leave_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct parameters_packet : base::packet {
  std::string parameters;  // engine parameters as JSON, unchanged

  parameters_packet() : base::packet(SET_PARAMETERS_URI) {}
  explicit parameters_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct video_mixing_layout_packet : base::packet {
  std::string data;  // layout as JSON

  video_mixing_layout_packet() : base::packet(SET_VIDEO_MIXING_LAYOUT_URI) {}
  explicit video_mixing_layout_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct user_join_confirm_packet : base::packet {
  uint32_t uid = 0;

  user_join_confirm_packet() : base::packet(USER_JOIN_CONFIRM) {}
  explicit user_join_confirm_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct user_drop_confirm_packet : base::packet {
  uint32_t uid = 0;

  user_drop_confirm_packet() : base::packet(USER_DROP_CONFIRM) {}
  explicit user_drop_confirm_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct start_service_packet : base::packet {
  uint32_t uid = 0;  // always 0 from the library

  start_service_packet() : base::packet(START_SERVICE) {}
  explicit start_service_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct stop_service_packet : base::packet {
  uint32_t uid = 0;  // always 0 from the library

  stop_service_packet() : base::packet(STOP_SERVICE) {}
  explicit stop_service_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct set_user_background_packet : base::packet {
  uint32_t uid = 0;
  std::string img_path;

  set_user_background_packet() : base::packet(SET_USER_BACKGROUND) {}
  explicit set_user_background_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct set_log_level_packet : base::packet {
  uint32_t level = 0;  // FATAL 1 .. DEBUG 6

  set_log_level_packet() : base::packet(SET_LOG_LEVEL) {}
  explicit set_log_level_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct log_enable_all_modules_packet : base::packet {
  int32_t enable = 0;

  log_enable_all_modules_packet() : base::packet(LOG_ENABLE_ALL_MODULES) {}
  explicit log_enable_all_modules_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct log_enable_module_packet : base::packet {
  uint32_t module = 0;  // tavro_log_module bits
  int32_t enable = 0;

  log_enable_module_packet() : base::packet(LOG_ENABLE_MODULE) {}
  explicit log_enable_module_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct update_subscribe_uids_packet : base::packet {
  uint32_t isAudio = 0;  // 0 video list, 1 audio list
  uint32_t isWhiteList = 0;
  std::string uids;  // decimal uids joined by ","

  update_subscribe_uids_packet() : base::packet(UPDATE_SUBSCRIBE_UIDS_URI) {}
  explicit update_subscribe_uids_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct update_watermark_config_packet : base::packet {
  std::string data;  // watermark configurations as JSON

  update_watermark_config_packet() : base::packet(UPDATE_WATERMARK_CONFIG_URI) {}
  explicit update_watermark_config_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

}  // namespace protocol
}  // namespace tavro
