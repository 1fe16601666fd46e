// The library's optional JSON configuration file: loaded once per join,
// then asked typed questions. A member of another JSON type than asked for
// reads as absent, and so does every member while the file is not loaded.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RecordingEngineTypes.h"

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

class Ferrowin {
 public:
  static constexpr long kMaxFileSize = 2097152;  // 2 MiB, still read
  // "Service_Wait_Ms": a shorter wait is raised to the least, a longer one
  // refused.
  static constexpr uint32_t kMinServiceWaitMs = 1500;
  static constexpr uint32_t kMaxServiceWaitMs = 600000;

  Ferrowin(base::ConfigManager& cfg_mgr, const std::string& path);
  Ferrowin(const Ferrowin&) = delete;
  Ferrowin& operator=(const Ferrowin&) = delete;

  // False when the file cannot be opened or is over 2 MiB. Text that does
  // not parse as a JSON object still returns true, with every key absent.
  // Either way problem() then says why the file is not used.
  bool init();
  bool loaded() const { return customized_config_; }
  const std::string& problem() const { return problem_; }
  // One line per top-level key that is unknown or of the wrong type (such
  // keys are ignored), and per value that the service would not take as it
  // is (the value the service would use is taken instead). A value that
  // cannot be taken at all (out of its type's range) is a problem().
  const std::vector<std::string>& warnings() const { return warnings_; }
  const std::string& path() const { return cfg_file_path_; }

  bool hasUIntConfig(const std::string& key) const;
  bool hasIntConfig(const std::string& key) const;
  bool hasStringConfig(const std::string& key) const;
  uint32_t getUIntConfig(const std::string& key) const;
  int32_t getIntConfig(const std::string& key) const;
  std::string getStringConfig(const std::string& key) const;

  // The same questions about one object of the file (a watermark element).
  bool hasUIntConfig(const Json::Value& obj, const std::string& key) const;
  bool hasIntConfig(const Json::Value& obj, const std::string& key) const;
  bool hasStringConfig(const Json::Value& obj, const std::string& key) const;
  uint32_t getUIntConfig(const Json::Value& obj, const std::string& key) const;
  int32_t getIntConfig(const Json::Value& obj, const std::string& key) const;
  std::string getStringConfig(const Json::Value& obj, const std::string& key) const;

  // Any scalar member as text ("" when absent, null, an array or an object).
  std::string getValueText(const std::string& key) const;

  uint32_t getWatermarkConfigNumber() const;
  // One entry per element of "watermark"; an invalid element gives an
  // entry of a kind above 2. Null when there is none. Free with
  // putWatermarkConfig.
  linuxsdk::WatermarkConfig* getWatermarkConfig() const;
  int putWatermarkConfig(linuxsdk::WatermarkConfig* configs) const;

  bool validateWatermark(const Json::Value& obj) const;
  bool validateLiteraWatermark(const Json::Value& obj) const;
  bool validateTimestampWatermark(const Json::Value& obj) const;
  bool validateImageWatermark(const Json::Value& obj) const;

 private:
  void check_keys();
  void check_values();
  bool has_member(const Json::Value& obj, const std::string& key) const;
  bool validate_box(const Json::Value& obj) const;

  std::string cfg_file_path_;
  Json::Value root_;
  bool customized_config_ = false;
  base::ConfigManager& cfg_mgr_;
  std::string problem_;
  std::vector<std::string> warnings_;
};

}  // namespace recording
}  // namespace tavro
