// Hooks for structured trace events; nothing installs them in normal runs.
#pragma once

#include <cstdint>

namespace TavroRTC {

using GetCategoryEnabledPtr = const unsigned char* (*)(const char* name);
using AddTraceEventPtr = void (*)(char phase, const unsigned char* category_enabled,
                                  const char* name, unsigned long long id, int num_args,
                                  const char** arg_names, const unsigned char* arg_types,
                                  const unsigned long long* arg_values, unsigned char flags);

void InstallEventTracer(GetCategoryEnabledPtr get_category_enabled,
                        AddTraceEventPtr add_trace_event);

class EventTracer {
 public:
  static const unsigned char* CategoryEnabledFlag(const char* name);
  static void EmitTraceEvent(char phase, const unsigned char* category_enabled,
                             const char* name, unsigned long long id, int num_args,
                             const char** arg_names, const unsigned char* arg_types,
                             const unsigned long long* arg_values, unsigned char flags);
};

}  // namespace TavroRTC
