#include "system_wrappers/interface/event_tracer.h"

#include <atomic>

namespace TavroRTC {
namespace {

std::atomic<GetCategoryEnabledPtr> g_get_category_enabled{nullptr};
std::atomic<AddTraceEventPtr> g_add_trace_event{nullptr};

}  // namespace

void InstallEventTracer(GetCategoryEnabledPtr get_category_enabled,
                        AddTraceEventPtr add_trace_event) {
  g_get_category_enabled = get_category_enabled;
  g_add_trace_event = add_trace_event;
}

const unsigned char* EventTracer::CategoryEnabledFlag(const char* name) {
  if (GetCategoryEnabledPtr hook = g_get_category_enabled.load()) return hook(name);
  return reinterpret_cast<const unsigned char*>("");
}

void EventTracer::EmitTraceEvent(char phase, const unsigned char* category_enabled,
                                 const char* name, unsigned long long id, int num_args,
                                 const char** arg_names, const unsigned char* arg_types,
                                 const unsigned long long* arg_values, unsigned char flags) {
  if (AddTraceEventPtr hook = g_add_trace_event.load()) {
    hook(phase, category_enabled, name, id, num_args, arg_names, arg_types, arg_values, flags);
  }
}

}  // namespace TavroRTC
