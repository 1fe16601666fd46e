#include "core_service/codec/CodecLog.h"

#include <atomic>

namespace tavro {
namespace Corvel2 {

namespace {
std::atomic<base::ConfigManager*> g_log_cfg{nullptr};
}

void setCodecLogConfig(base::ConfigManager* cfg_mgr) { g_log_cfg.store(cfg_mgr); }

base::ConfigManager* codecLogConfig() { return g_log_cfg.load(); }

}  // namespace Corvel2
}  // namespace tavro
