// The service context's factory of engines and sockets.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/io_engine.h"

namespace tavro {
namespace commons {

// Name servers the HTTP clients resolve host names with, asked at each
// creation; may be called on any worker's thread.
typedef std::function<std::vector<std::string>()> dns_server_source;

// Type 1 gets the event library's six creators; any other type none.
io_engine_factory create_io_engine_factory(io_engine_factory::EngineType type,
                                           dns_server_source dns_servers = dns_server_source());

}  // namespace commons
}  // namespace tavro
