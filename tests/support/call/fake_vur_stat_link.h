// A media-server link as its VUR statistics see it: an id and a count of
// round-trip refreshes asked for.
#pragma once

#include "rtc_sdk_private/src/call_engine/vur_stat_link.h"

namespace tavro {
namespace rtc {
namespace fake_call {

class FakeVurStatLink : public IVurStatLink {
 public:
  explicit FakeVurStatLink(int linkId = 0) : id(linkId) {}
  int linkId() const override { return id; }
  void refreshRtt() override { ++rttRefreshes; }

  int id;
  int rttRefreshes = 0;
};

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
