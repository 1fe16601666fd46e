// Records what reaches the two render-stop keys of a registry, as
// "<key> <json value>", in order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/json_wrapper.h"

namespace tavro {
namespace rtc {
namespace che {

class RenderStopKeys : public base::ParameterBase {
 public:
  explicit RenderStopKeys(base::ConfigEngine& registry) : registry_(registry) {
    registry_.registerHandler(kAll, this);
    registry_.registerHandler(kOne, this);
  }
  ~RenderStopKeys() override {
    registry_.unregisterHandler(kAll);
    registry_.unregisterHandler(kOne);
  }
  void release() override {}
  int onSetParameter(const std::string& key, cJSON* const& value) override {
    commons::cjson::JsonWrapper view(value, false);
    seen.push_back(key + " " + view.toString());
    if (onSeen) onSeen(seen.back());
    return 0;
  }
  int onGetParameter(const std::string&, const char*, commons::cjson::JsonWrapper&) override { return -4; }
  int Count(const std::string& line) const {
    int n = 0;
    for (const std::string& s : seen) n += s == line;
    return n;
  }

  static constexpr const char* kAll = "che.video.peer.stop_all_renders";
  static constexpr const char* kOne = "che.video.peer.stop_render";
  std::vector<std::string> seen;
  // Called with each line as it comes (what else happened by then).
  std::function<void(const std::string&)> onSeen;

 private:
  base::ConfigEngine& registry_;
};

}  // namespace che
}  // namespace rtc
}  // namespace tavro
