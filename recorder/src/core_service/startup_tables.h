// Process-wide tables of the service program, complete before main runs
// and read-only afterwards: the crypto symbol loader handed to the RTC
// engine, the capability names of the media engine's negotiation, and the
// network-test defaults. The codec-type table is the codec graph's own
// (Corvel2::codecTable); start-up only makes sure it is built.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc_sdk/src/plugin_manager/program_symbols.h"

namespace tavro {
namespace recording {

struct capability_name {
  uint8_t id;
  const char* name;
};

// A read-only table in identifier order.
struct capability_table {
  const capability_name* entries;
  size_t size;
};

capability_table channel_profile_names();
capability_table audio_codec_names();
capability_table video_codec_names();
capability_table video_feature_names();
capability_table fec_scheme_names();
capability_table web_interop_names();

// Echo-test servers used when their DNS lookup fails or returns nothing.
struct address_list {
  const char* const* entries;
  size_t size;
};
struct port_list {
  const int32_t* entries;
  size_t size;
};
address_list default_echo_server_addresses();
port_list default_echo_server_ports();
port_list public_domain_test_ports();

// True once the static set-up has run (loader registered, codec table
// built). Referencing it also keeps this unit in the program.
bool startup_tables_ready();

}  // namespace recording
}  // namespace tavro
