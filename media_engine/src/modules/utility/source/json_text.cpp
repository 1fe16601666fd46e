#include "modules/utility/interface/json_text.h"

#include <cjson/cJSON.h>

#include <cstdlib>

namespace TavroRTC {

void AddJsonTextMember(cJSON* object, const char* name, const std::string& json) {
  cJSON* value = cJSON_Parse(json.c_str());
  if (value == nullptr) value = cJSON_CreateString(json.c_str());
  cJSON_AddItemToObject(object, name, value);
}

std::string TakeJsonText(cJSON* node) {
  char* printed = cJSON_PrintUnformatted(node);
  cJSON_Delete(node);
  if (printed == nullptr) return "{}";
  std::string text = printed;
  cJSON_free(printed);
  return text;
}

}  // namespace TavroRTC
