#include "chat_engine/collection_apm_context.h"

#include "chat_engine/parameter_access.h"

namespace tavro {
namespace media {

bool CollectionApmContext::GetBoolParameter(const char* key, bool* value) const {
  return parameters_ && readers_.readBool(parameters_, key, value);
}

bool CollectionApmContext::GetIntParameter(const char* key, int* value) const {
  return parameters_ && readers_.readInt(parameters_, key, value);
}

}  // namespace media
}  // namespace tavro
