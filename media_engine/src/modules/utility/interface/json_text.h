// JSON texts of the diagnostics, written through cJSON so that every name
// and value is escaped: a quote or a control character in a state or event
// cannot break the document.
#ifndef TAVRO_MEDIA_ENGINE_MODULES_UTILITY_INTERFACE_JSON_TEXT_H_
#define TAVRO_MEDIA_ENGINE_MODULES_UTILITY_INTERFACE_JSON_TEXT_H_

#include <string>

struct cJSON;

namespace TavroRTC {

// Adds `json` (a JSON text another part wrote) to `object` as member
// `name`; a text that does not parse is added as a string, not lost.
void AddJsonTextMember(cJSON* object, const char* name, const std::string& json);

// The compact text of `node`, which is deleted.
std::string TakeJsonText(cJSON* node);

}  // namespace TavroRTC

#endif  // TAVRO_MEDIA_ENGINE_MODULES_UTILITY_INTERFACE_JSON_TEXT_H_
