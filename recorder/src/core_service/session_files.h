// Free helpers the service's main uses around a session: the two marker
// files of the recording directory, the check of a resolution option, the
// proxy option turned into an engine parameter, and the low UDP port.
#pragma once

#include <cstdint>
#include <string>

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

// The file name is appended to dir as it is (the library passes a
// directory that ends in "/").
void write_meta_data(const std::string& dir, const std::string& channel, const std::string& tag);
void write_recording_done(const std::string& dir, base::ConfigManager* cfg_mgr);

// "width,height,fps,kbps" (blanks before each number allowed). 0 when the
// media engine accepts the values unchanged; 0xFFFFFFFF when the text does
// not hold four integers; otherwise the engine's correction bits. Width,
// height and fps come back as the engine corrected (rounded) them.
uint32_t video_resolution_check(const std::string& text, int& width, int& height, int& fps,
                                int& kbps, bool live);

// Every character a decimal digit; true for the empty text.
bool is_num(const std::string& text);

// With a configured range wider than 20 ports, raises low by a random
// amount of at most two fifths of the width (rand(), seeded by main).
void genRandomLowPort(int& low, int high);

// proxy_type 0 or 1 with "host:port", or 2 with "host,host,...:port", into
// {"rtc.proxy_server":[type,host,port]} (type 2: the host list is a text
// holding a JSON array). out is filled only on success.
bool proxy_server_parser(base::ConfigManager* cfg_mgr, int proxy_type,
                         const std::string& proxy_server, std::string& out);

}  // namespace recording
}  // namespace tavro
