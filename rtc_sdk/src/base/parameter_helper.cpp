#include "rtc_sdk/src/base/parameter_helper.h"

namespace tavro {
namespace base {

void OwnedSlot::attachOwner(ParameterHasSlots* owner, ParameterBase* self) {
  if (!owner) return;
  if (owner_ && owner_ != owner) owner_->removeSlot(self);
  owner_ = owner;
  self_ = self;
  owner->addSlot(self);
}

OwnedSlot::~OwnedSlot() {
  if (owner_) owner_->removeSlot(self_);
}

ParameterHasSlots::~ParameterHasSlots() {
  // disconnect() only drops the callback and the slot's owner pointer; it
  // never touches this set.
  for (ParameterBase* slot : slots_) slot->disconnect();
  slots_.clear();
}

}  // namespace base
}  // namespace tavro
