#include "rec_engine/ferrowin.h"

#include <json/reader.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "base/log.h"
#include "core_service/tobrisk/layout_encoder.h"

namespace tavro {
namespace recording {

namespace {

constexpr uint32_t kModule = base::TAVRO_LOG_MODULE_RECORDING_ENGINE;

// Heap copy of a non-empty text, else null.
char* copy_text(const std::string& s) {
  if (s.empty()) return nullptr;
  char* out = new (std::nothrow) char[s.size() + 1];
  if (out != nullptr) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// What a top-level key holds, as the typed queries read it.
enum class KeyType { kUInt, kString, kUIntOrString, kScalar, kArray };

const std::map<std::string, KeyType>& known_keys() {
  static const std::map<std::string, KeyType> keys = {
      {"log_ver", KeyType::kUInt},
      {"Log_Module", KeyType::kString},
      {"Recording_Dir", KeyType::kString},
      {"Service_Wait_Ms", KeyType::kUInt},
      {"Avsync_Type", KeyType::kString},
      {"Chunk_Time_Span", KeyType::kString},
      {"Segment_Duration", KeyType::kUInt},
      {"Pcm_Sample_Rate", KeyType::kUInt},
      {"Enable_Fesk", KeyType::kUInt},
      {"Secondary_Recorder", KeyType::kString},
      {"Audio_Only_Record", KeyType::kString},
      {"Audio_Sample_Rate", KeyType::kUIntOrString},
      {"videoUidList", KeyType::kString},
      {"audioUidList", KeyType::kString},
      {"zezi", KeyType::kScalar},
      {"zezi_port", KeyType::kUInt},
      {"vur", KeyType::kScalar},
      {"vur_port", KeyType::kUInt},
      {"user_account_server", KeyType::kScalar},
      {"user_account_server_port", KeyType::kUInt},
      {"watermark", KeyType::kArray},
  };
  return keys;
}

bool has_type(const Json::Value& v, KeyType type) {
  switch (type) {
    case KeyType::kUInt: return v.isUInt();
    case KeyType::kString: return v.isString();
    case KeyType::kUIntOrString: return v.isUInt() || v.isString();
    case KeyType::kScalar: return !v.isArray() && !v.isObject();
    case KeyType::kArray: return v.isArray();
  }
  return false;
}

bool is_unsigned(KeyType type) { return type == KeyType::kUInt || type == KeyType::kUIntOrString; }

// The numbers a key of unsigned type takes, for the reason of a refusal.
std::string range_of(const std::string& key) {
  if (key == "Segment_Duration") return "0 to 2147483647 seconds";
  if (key == "zezi_port" || key == "vur_port" || key == "user_account_server_port") {
    return "1 to 65535";
  }
  if (key == "Service_Wait_Ms") {
    return std::to_string(Ferrowin::kMinServiceWaitMs) + " to " +
           std::to_string(Ferrowin::kMaxServiceWaitMs) + " ms";
  }
  return "0 to 4294967295";
}

std::string number_text(const Json::Value& v) {
  if (v.isInt64()) return std::to_string(v.asInt64());
  if (v.isUInt64()) return std::to_string(v.asUInt64());
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v.asDouble());
  return text;
}

const char* type_name(KeyType type) {
  switch (type) {
    case KeyType::kUInt: return "an unsigned integer";
    case KeyType::kString: return "a string";
    case KeyType::kUIntOrString: return "an unsigned integer or a string";
    case KeyType::kScalar: return "a number or a string";
    case KeyType::kArray: return "an array";
  }
  return "";
}

// A key from the file, safe for one log line.
std::string key_text(const std::string& key) {
  std::string out;
  for (unsigned char c : key.substr(0, 64)) {
    out += (c < 0x20 || c == 0x7f || c == '"') ? '?' : static_cast<char>(c);
  }
  return out;
}

// The leading decimal number of a text, as strtol reads it; false when it
// has digits but does not fit [low, high]. *digits tells whether any were.
bool leading_number(const std::string& text, long long low, long long high, long long* value,
                    bool* digits) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(start, &end, 10);
  *digits = end != start;
  *value = *digits ? v : 0;
  return !*digits || (errno != ERANGE && v >= low && v <= high);
}

bool one_of(uint32_t v, const std::vector<uint32_t>& allowed) {
  for (uint32_t a : allowed) {
    if (a == v) return true;
  }
  return false;
}

std::string list_text(const std::vector<uint32_t>& values) {
  std::string out;
  for (uint32_t v : values) out += (out.empty() ? "" : ", ") + std::to_string(v);
  return out;
}

}  // namespace

Ferrowin::Ferrowin(base::ConfigManager& cfg_mgr, const std::string& path)
    : cfg_file_path_(path), cfg_mgr_(cfg_mgr) {}

bool Ferrowin::init() {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(cfg_file_path_.c_str(), "rb"),
                                             &std::fclose);
  if (!file) {
    problem_ = "cannot open configuration file " + cfg_file_path_ + ": " + std::strerror(errno);
    return false;
  }
  struct stat st = {};
  if (::fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    problem_ = "configuration file " + cfg_file_path_ +
               (S_ISDIR(st.st_mode) ? " is a folder, not a file" : " is not a regular file") +
               "; it is not used";
    return false;
  }
  if (std::fseek(file.get(), 0, SEEK_END) != 0) {
    problem_ = "cannot read configuration file " + cfg_file_path_;
    return false;
  }
  const long size = std::ftell(file.get());
  if (size < 0) {
    problem_ = "cannot read configuration file " + cfg_file_path_;
    return false;
  }
  if (size > kMaxFileSize) {
    problem_ = "configuration file " + cfg_file_path_ + " is " + std::to_string(size) +
               " bytes, larger than the limit of " + std::to_string(kMaxFileSize) +
               " bytes; it is not used";
    return false;
  }
  std::string text(static_cast<size_t>(size), '\0');
  std::rewind(file.get());
  const size_t got = text.empty() ? 0 : std::fread(&text[0], 1, text.size(), file.get());
  text.resize(got);

  Json::CharReaderBuilder builder;
  std::istringstream in(text);
  std::string errors;
  Json::Value parsed;
  bool ok = false;
  try {
    ok = Json::parseFromStream(builder, in, &parsed, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
  }
  if (!ok) {
    problem_ = "configuration file " + cfg_file_path_ + " is not valid JSON, it is not used: " +
               errors;
  } else if (!parsed.isObject()) {
    problem_ = "configuration file " + cfg_file_path_ +
               " does not hold a JSON object, it is not used";
  } else {
    root_.swap(parsed);
    customized_config_ = true;
    check_keys();
    check_values();
  }
  return true;
}

void Ferrowin::check_keys() {
  for (const std::string& key : root_.getMemberNames()) {
    const auto known = known_keys().find(key);
    const std::string quoted = "\"" + key_text(key) + "\"";
    if (known == known_keys().end()) {
      warnings_.push_back("configuration file: unknown key " + quoted + " ignored");
    } else if (is_unsigned(known->second) && root_[key].isNumeric() && !root_[key].isUInt()) {
      // A number, but not one the key can hold: refused, as a value out of
      // range is, instead of being dropped for its type.
      if (problem_.empty()) {
        problem_ = "configuration file " + cfg_file_path_ + ": " + quoted + " " +
                   number_text(root_[key]) + " is out of range (" + range_of(key) +
                   "); it is not used";
      }
    } else if (!has_type(root_[key], known->second)) {
      warnings_.push_back("configuration file: key " + quoted + " must be " +
                          type_name(known->second) + ", ignored");
    }
  }
}

// Numbers that would wrap on their way to the service are refused; values
// the service would replace are replaced here, with a warning, so that the
// session runs with what the customer is told.
void Ferrowin::check_values() {
  const auto refuse = [this](const std::string& key, const std::string& value,
                             const std::string& range) {
    if (problem_.empty()) {
      problem_ = "configuration file " + cfg_file_path_ + ": \"" + key + "\" " + value +
                 " is out of range (" + range + "); it is not used";
    }
  };
  struct Decimal {
    const char* key;
    long long low, high;
    const char* range;
    const char* when_no_digits;
  };
  const Decimal decimals[] = {
      {"Chunk_Time_Span", INT32_MIN, INT32_MAX, "0, or 10 to 2147483647 seconds",
       "read as 0: no chunks"},
      {"Log_Module", 0, UINT32_MAX, "0 to 4294967295", "read as 0: no modules added"},
  };
  for (const Decimal& d : decimals) {
    if (!hasStringConfig(d.key)) continue;
    const std::string text = getStringConfig(d.key);
    long long value = 0;
    bool digits = false;
    if (!leading_number(text, d.low, d.high, &value, &digits)) {
      refuse(d.key, "\"" + key_text(text) + "\"", d.range);
    } else if (!digits && !text.empty()) {
      warnings_.push_back("configuration file: \"" + std::string(d.key) + "\" \"" +
                          key_text(text) + "\" is not a number, " + d.when_no_digits);
    }
  }
  if (hasUIntConfig("Segment_Duration") && getUIntConfig("Segment_Duration") > INT32_MAX) {
    refuse("Segment_Duration", std::to_string(getUIntConfig("Segment_Duration")),
           "0 to 2147483647 seconds");
  }
  // The hang watchdog would wait for weeks; past a few minutes a service
  // that says nothing is gone, not slow.
  if (hasUIntConfig("Service_Wait_Ms") && getUIntConfig("Service_Wait_Ms") > kMaxServiceWaitMs) {
    refuse("Service_Wait_Ms", std::to_string(getUIntConfig("Service_Wait_Ms")),
           range_of("Service_Wait_Ms"));
  }
  for (const char* key : {"zezi_port", "vur_port", "user_account_server_port"}) {
    if (hasUIntConfig(key) && getUIntConfig(key) > 65535) {
      refuse(key, std::to_string(getUIntConfig(key)), "1 to 65535");
    }
  }
  if (hasUIntConfig("Enable_Fesk") && getUIntConfig("Enable_Fesk") > 1) {
    warnings_.push_back("configuration file: \"Enable_Fesk\" " +
                        std::to_string(getUIntConfig("Enable_Fesk")) + " is not 0 or 1, read as 1");
    root_["Enable_Fesk"] = 1u;
  }
  struct Rate {
    const char* key;
    std::vector<uint32_t> allowed;
    uint32_t used;
    const char* meaning;
  };
  const Rate rates[] = {
      {"Audio_Sample_Rate", {16000, 22050, 32000, 44100, 48000}, 16000, ""},
      {"Pcm_Sample_Rate", {0, 8000, 16000, 32000}, 0, " (no resampling)"},
  };
  for (const Rate& r : rates) {
    std::string given;
    uint32_t value = 0;
    if (hasUIntConfig(r.key)) {
      value = getUIntConfig(r.key);
      given = std::to_string(value);
    } else if (r.used != 0 && hasStringConfig(r.key)) {
      const std::string text = getStringConfig(r.key);
      long long v = 0;
      bool digits = false;
      const bool fits = leading_number(text, 0, UINT32_MAX, &v, &digits);
      value = fits && digits ? static_cast<uint32_t>(v) : UINT32_MAX;
      given = "\"" + key_text(text) + "\"";
    } else {
      continue;
    }
    if (one_of(value, r.allowed)) continue;
    warnings_.push_back("configuration file: \"" + std::string(r.key) + "\" " + given +
                        " is not one of " + list_text(r.allowed) + "; " +
                        std::to_string(r.used) + r.meaning + " is used, as the service would");
    root_[r.key] = r.used;
  }
}

bool Ferrowin::has_member(const Json::Value& obj, const std::string& key) const {
  return customized_config_ && obj.isObject() && obj.isMember(key);
}

bool Ferrowin::hasUIntConfig(const Json::Value& obj, const std::string& key) const {
  return has_member(obj, key) && obj[key].isUInt();
}

bool Ferrowin::hasIntConfig(const Json::Value& obj, const std::string& key) const {
  return has_member(obj, key) && obj[key].isInt();
}

bool Ferrowin::hasStringConfig(const Json::Value& obj, const std::string& key) const {
  return has_member(obj, key) && obj[key].isString();
}

uint32_t Ferrowin::getUIntConfig(const Json::Value& obj, const std::string& key) const {
  return hasUIntConfig(obj, key) ? obj[key].asUInt() : 0;
}

int32_t Ferrowin::getIntConfig(const Json::Value& obj, const std::string& key) const {
  return hasIntConfig(obj, key) ? obj[key].asInt() : 0;
}

std::string Ferrowin::getStringConfig(const Json::Value& obj, const std::string& key) const {
  return hasStringConfig(obj, key) ? obj[key].asString() : std::string();
}

bool Ferrowin::hasUIntConfig(const std::string& key) const { return hasUIntConfig(root_, key); }
bool Ferrowin::hasIntConfig(const std::string& key) const { return hasIntConfig(root_, key); }
bool Ferrowin::hasStringConfig(const std::string& key) const {
  return hasStringConfig(root_, key);
}
uint32_t Ferrowin::getUIntConfig(const std::string& key) const {
  return getUIntConfig(root_, key);
}
int32_t Ferrowin::getIntConfig(const std::string& key) const { return getIntConfig(root_, key); }
std::string Ferrowin::getStringConfig(const std::string& key) const {
  return getStringConfig(root_, key);
}

std::string Ferrowin::getValueText(const std::string& key) const {
  if (!has_member(root_, key)) return std::string();
  const Json::Value& v = root_[key];
  if (v.isArray() || v.isObject()) return std::string();
  return v.asString();
}

uint32_t Ferrowin::getWatermarkConfigNumber() const {
  if (!has_member(root_, "watermark") || !root_["watermark"].isArray()) return 0;
  return root_["watermark"].size();
}

bool Ferrowin::validate_box(const Json::Value& obj) const {
  return hasUIntConfig(obj, "wm_offset_x") && hasUIntConfig(obj, "wm_offset_y") &&
         hasUIntConfig(obj, "wm_width") && hasUIntConfig(obj, "wm_height");
}

bool Ferrowin::validateLiteraWatermark(const Json::Value& obj) const {
  return hasStringConfig(obj, "wm_litera") && validate_box(obj);
}

bool Ferrowin::validateTimestampWatermark(const Json::Value& obj) const {
  return validate_box(obj);
}

bool Ferrowin::validateImageWatermark(const Json::Value& obj) const {
  return hasStringConfig(obj, "wm_image_path") && validate_box(obj);
}

bool Ferrowin::validateWatermark(const Json::Value& obj) const {
  if (!hasUIntConfig(obj, "wm_type")) return false;
  switch (getUIntConfig(obj, "wm_type")) {
    case linuxsdk::WATERMARK_TYPE_LITERA:
      return validateLiteraWatermark(obj);
    case linuxsdk::WATERMARK_TYPE_TIMESTAMP:
      return validateTimestampWatermark(obj);
    case linuxsdk::WATERMARK_TYPE_IMAGE:
      return validateImageWatermark(obj);
    default:
      return false;
  }
}

linuxsdk::WatermarkConfig* Ferrowin::getWatermarkConfig() const {
  const uint32_t n = getWatermarkConfigNumber();
  if (n == 0) {
    TAVRO_LOG(&cfg_mgr_, base::DEBUG_LOG, kModule, "%s No watermark config",
              "getWatermarkConfig");
    return nullptr;
  }
  auto* configs = new (std::nothrow) linuxsdk::WatermarkConfig[n];
  if (configs == nullptr) {
    TAVRO_LOG(&cfg_mgr_, base::DEBUG_LOG, kModule, "%s Failed to allocate memory",
              "getWatermarkConfig");
    return nullptr;
  }
  const Json::Value& list = root_["watermark"];
  TAVRO_LOG(&cfg_mgr_, base::DEBUG_LOG, kModule, "parse watermark configs : %s",
            Json2String(list).c_str());
  for (uint32_t i = 0; i < n; ++i) {
    const Json::Value& item = list[i];
    TAVRO_LOG(&cfg_mgr_, base::DEBUG_LOG, kModule, "parse watermark config : %s",
              Json2String(item).c_str());
    linuxsdk::WatermarkConfig& c = configs[i];
    if (!validateWatermark(item)) {
      TAVRO_LOG(&cfg_mgr_, base::WARN_LOG, kModule,
                "configuration file: watermark entry %u lacks a known \"wm_type\" or one of its "
                "fields, dropped",
                i);
      c.type = static_cast<linuxsdk::WatermarkType>(3);  // no watermark, no strings
      continue;
    }
    const uint32_t type = getUIntConfig(item, "wm_type");
    c.type = static_cast<linuxsdk::WatermarkType>(type);
    const uint32_t x = getUIntConfig(item, "wm_offset_x");
    const uint32_t y = getUIntConfig(item, "wm_offset_y");
    const uint32_t w = getUIntConfig(item, "wm_width");
    const uint32_t h = getUIntConfig(item, "wm_height");
    if (type == linuxsdk::WATERMARK_TYPE_TIMESTAMP) {
      linuxsdk::TimestampWatermarkConfig& t = c.config.timestamp;
      t = linuxsdk::TimestampWatermarkConfig();
      t.font_size = getUIntConfig(item, "wm_font_size");
      t.offset_x = x;
      t.offset_y = y;
      t.wm_width = w;
      t.wm_height = h;
    } else if (type == linuxsdk::WATERMARK_TYPE_IMAGE) {
      linuxsdk::ImageWatermarkConfig& m = c.config.image;
      m = linuxsdk::ImageWatermarkConfig();
      m.image_path = copy_text(getStringConfig(item, "wm_image_path"));
      m.offset_x = x;
      m.offset_y = y;
      m.wm_width = w;
      m.wm_height = h;
    } else {
      linuxsdk::LiteraWatermarkConfig& l = c.config.litera;
      l.wm_litera = copy_text(getStringConfig(item, "wm_litera"));
      l.font_size = getUIntConfig(item, "wm_font_size");
      l.font_file_path = copy_text(getStringConfig(item, "wm_font_path"));
      l.offset_x = x;
      l.offset_y = y;
      l.wm_width = w;
      l.wm_height = h;
    }
  }
  return configs;
}

int Ferrowin::putWatermarkConfig(linuxsdk::WatermarkConfig* configs) const {
  if (configs == nullptr) return -1;
  const uint32_t n = getWatermarkConfigNumber();
  for (uint32_t i = 0; i < n; ++i) {
    linuxsdk::WatermarkConfig& c = configs[i];
    if (c.type == linuxsdk::WATERMARK_TYPE_LITERA) {
      delete[] c.config.litera.wm_litera;
      delete[] c.config.litera.font_file_path;
    } else if (c.type == linuxsdk::WATERMARK_TYPE_IMAGE) {
      delete[] c.config.image.image_path;
    }
  }
  delete[] configs;
  return 0;
}

}  // namespace recording
}  // namespace tavro
