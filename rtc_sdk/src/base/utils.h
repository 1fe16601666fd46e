// Machine and process identity, directories and thread helpers of the RTC
// core. Everything reads the kernel directly and keeps no state.
#pragma once

#include <string>

namespace tavro {
namespace commons {

enum ThreadPriority {
  kLowPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 3,
  kHighestPriority = 4,
  kRealtimePriority = 5,
};

// A new 32-character upper-case hexadecimal id.
std::string uuid();
// Strips '-', upper-cases; anything that is then not 32 hex digits is
// replaced by a clock-based id of 32 characters (digits and 'F').
std::string uuid_normalize(std::string& text);

std::string device_id();
std::string device_info();
std::string system_info();
// Hardware address of the interface as 12 lowercase hex digits; empty when
// there is no such interface or its address is all zeros.
std::string mac_address(const std::string& interface = "eth0");
std::string cpu_id();
std::string bios_uuid();
int cpu_arch();

// Current working directory, empty when unknown.
std::string get_config_dir();
// The configuration directory when a file can be created there, else "/tmp".
std::string get_data_dir();
bool ensure_directory_exists(const std::string& path);

int set_thread_name(const char* name);
// The calling thread takes the round-robin real-time policy at the media
// engine's level for `priority`; without the right to, it stays as it was.
void set_thread_priority(ThreadPriority priority);
int socket_error();
std::string socket_error_to_string(int error);

}  // namespace commons
}  // namespace tavro
