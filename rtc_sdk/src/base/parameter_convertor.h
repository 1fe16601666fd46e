// Conversions between slot values, the public AnyValue record and JSON.
#pragma once

#include <arpa/inet.h>
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/config_engine_interface.h"

namespace tavro {
namespace base {

using commons::cjson::JsonWrapper;

namespace detail {

// The floating view truncated toward zero to 64 bits, then its low 32 bits.
// Values beyond the 64-bit range saturate instead of overflowing.
inline unsigned truncate_to_uint(double d) {
  if (!(d == d)) return 0;
  if (d >= 9.2233720368547748e18) return static_cast<unsigned>(INT64_MAX);
  if (d <= -9.2233720368547758e18) return static_cast<unsigned>(INT64_MIN);
  return static_cast<unsigned>(static_cast<uint64_t>(static_cast<int64_t>(d)));
}

inline bool is_number(const cJSON* n) { return n && cJSON_IsNumber(n); }
inline bool is_bool(const cJSON* n) { return n && cJSON_IsBool(n); }
inline bool is_string(const cJSON* n) { return n && cJSON_IsString(n) && n->valuestring; }

}  // namespace detail

template <typename T>
struct ParameterConvertor;

template <>
struct ParameterConvertor<int> {
  static bool from_any(const config::AnyValue& v, int& out) {
    if (v.type == config::AnyValue::VALUE_INT) {
      out = v.val_int;
      return true;
    }
    if (v.type == config::AnyValue::VALUE_JSON) {
      if (detail::is_number(v.val_json)) out = v.val_json->valueint;
      return true;
    }
    return false;
  }
  static bool to_any(const int& in, config::AnyValue& v) {
    v = config::AnyValue(in);
    return true;
  }
  static bool from_json(const cJSON* n, int& out) {
    if (!detail::is_number(n)) return false;
    out = n->valueint;
    return true;
  }
  static void to_json(const int& in, JsonWrapper& answer) { answer.setIntValue(in); }
  static bool add_to_array(const int& in, JsonWrapper& a) { return a.addIntValueToArray(in); }
};

template <>
struct ParameterConvertor<unsigned> {
  static bool from_any(const config::AnyValue& v, unsigned& out) {
    switch (v.type) {
      case config::AnyValue::VALUE_UINT:
        out = v.val_uint;
        return true;
      case config::AnyValue::VALUE_JSON:
        if (detail::is_number(v.val_json)) out = detail::truncate_to_uint(v.val_json->valuedouble);
        return true;
      case config::AnyValue::VALUE_CSTR: {
        // A dotted IPv4 address, kept in network byte order; other text is
        // refused and the value stays.
        in_addr a;
        if (!v.val_cstr || inet_pton(AF_INET, v.val_cstr, &a) != 1) return false;
        out = a.s_addr;
        return true;
      }
      default:
        return false;
    }
  }
  static bool to_any(const unsigned& in, config::AnyValue& v) {
    v = config::AnyValue(in);
    return true;
  }
  static bool from_json(const cJSON* n, unsigned& out) {
    if (!detail::is_number(n)) return false;
    out = detail::truncate_to_uint(n->valuedouble);
    return true;
  }
  static void to_json(const unsigned& in, JsonWrapper& answer) { answer.setUIntValue(in); }
  static bool add_to_array(const unsigned& in, JsonWrapper& a) { return a.addUIntValueToArray(in); }
};

template <>
struct ParameterConvertor<unsigned short> {
  static bool from_any(const config::AnyValue& v, unsigned short& out) {
    if (v.type != config::AnyValue::VALUE_JSON) return false;
    if (detail::is_number(v.val_json)) out = static_cast<unsigned short>(v.val_json->valueint);
    return true;
  }
  static bool to_any(const unsigned short&, config::AnyValue&) { return false; }
  static bool from_json(const cJSON* n, unsigned short& out) {
    if (!detail::is_number(n)) return false;
    out = static_cast<unsigned short>(n->valueint);
    return true;
  }
  static void to_json(const unsigned short& in, JsonWrapper& answer) { answer.setIntValue(in); }
  static bool add_to_array(const unsigned short& in, JsonWrapper& a) { return a.addIntValueToArray(in); }
};

template <>
struct ParameterConvertor<bool> {
  static bool from_any(const config::AnyValue& v, bool& out) {
    if (v.type == config::AnyValue::VALUE_BOOL) {
      out = v.val_bool;
      return true;
    }
    if (v.type == config::AnyValue::VALUE_JSON) {
      if (detail::is_bool(v.val_json)) out = cJSON_IsTrue(v.val_json);
      return true;
    }
    return false;
  }
  static bool to_any(const bool& in, config::AnyValue& v) {
    v = config::AnyValue(in);
    return true;
  }
  static bool from_json(const cJSON* n, bool& out) {
    if (!detail::is_bool(n)) return false;
    out = cJSON_IsTrue(n);
    return true;
  }
  static void to_json(const bool& in, JsonWrapper& answer) { answer.setBooleanValue(in); }
  static bool add_to_array(const bool& in, JsonWrapper& a) { return a.addBoolValueToArray(in); }
};

template <>
struct ParameterConvertor<double> {
  static bool from_any(const config::AnyValue& v, double& out) {
    if (v.type == config::AnyValue::VALUE_DOUBLE) {
      out = v.val_double;
      return true;
    }
    if (v.type == config::AnyValue::VALUE_JSON) {
      if (detail::is_number(v.val_json)) out = v.val_json->valuedouble;
      return true;
    }
    return false;
  }
  static bool to_any(const double& in, config::AnyValue& v) {
    v = config::AnyValue(in);
    return true;
  }
  static bool from_json(const cJSON* n, double& out) {
    if (!detail::is_number(n)) return false;
    out = n->valuedouble;
    return true;
  }
  static void to_json(const double& in, JsonWrapper& answer) { answer.setDoubleValue(in); }
};

template <>
struct ParameterConvertor<std::string> {
  static bool from_any(const config::AnyValue& v, std::string& out) {
    switch (v.type) {
      case config::AnyValue::VALUE_CSTR:
        if (!v.val_cstr) return false;
        out = v.val_cstr;
        return true;
      case config::AnyValue::VALUE_JSON:
        if (detail::is_string(v.val_json)) out = v.val_json->valuestring;
        return true;
      case config::AnyValue::VALUE_UINT: {
        in_addr a;
        a.s_addr = v.val_uint;
        char text[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &a, text, sizeof(text));
        out = text;
        return true;
      }
      default:
        return false;
    }
  }
  // The pointer stays valid until the value changes.
  static bool to_any(const std::string& in, config::AnyValue& v) {
    v = config::AnyValue(in.c_str());
    return true;
  }
  static bool from_json(const cJSON* n, std::string& out) {
    if (!detail::is_string(n)) return false;
    out = n->valuestring;
    return true;
  }
  static void to_json(const std::string& in, JsonWrapper& answer) { answer.setStringValue(in.c_str()); }
  static bool add_to_array(const std::string& in, JsonWrapper& a) {
    return a.addStringValueToArray(in.c_str());
  }
};

template <>
struct ParameterConvertor<JsonWrapper> {
  static bool from_any(const config::AnyValue& v, JsonWrapper& out) {
    switch (v.type) {
      case config::AnyValue::VALUE_INT:
        out.setIntValue(v.val_int);
        break;
      case config::AnyValue::VALUE_UINT:
        out.setUIntValue(v.val_uint);
        break;
      case config::AnyValue::VALUE_BOOL:
        out.setBooleanValue(v.val_bool);
        break;
      case config::AnyValue::VALUE_DOUBLE:
        out.setDoubleValue(v.val_double);
        break;
      case config::AnyValue::VALUE_CSTR:
        out.setStringValue(v.val_cstr ? v.val_cstr : "");
        break;
      case config::AnyValue::VALUE_JSON:
        out.assign(v.val_json ? cJSON_Duplicate(v.val_json, 1) : nullptr);
        break;
    }
    return true;
  }
  static bool to_any(const JsonWrapper& in, config::AnyValue& v) {
    v = config::AnyValue(in.node());
    return true;
  }
  // Any JSON is taken, as a deep copy.
  static bool from_json(const cJSON* n, JsonWrapper& out) {
    out.assign(n ? cJSON_Duplicate(n, 1) : nullptr);
    return true;
  }
  static void to_json(const JsonWrapper& in, JsonWrapper& answer) { answer.assign(in.duplicate()); }
};

}  // namespace base
}  // namespace tavro
