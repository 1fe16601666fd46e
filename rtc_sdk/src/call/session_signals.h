// The call signals the media-server session's statistics and data sets emit
// or listen to, all on the default worker. The call context holds one set.
#pragma once

#include <cstdint>

#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/qos_data.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"

namespace tavro {
namespace rtc {

struct MediaSessionSignals {
  // link id, quality of that link
  sigslot::signal2<int, const signal::QosData&> vurQuality;
  // link id, the media server's report
  sigslot::signal2<int, const protocol::PSpeakerReport&> speakerReport;
  sigslot::signal2<int, const protocol::PVideoSpeakerReport&> videoSpeakerReport;
  sigslot::signal2<int, const protocol::PPresenterReport&> presenterReport;
  // The local data set's version changed.
  sigslot::signal0<> dataSetChanged;
  // The local audio or video was muted or unmuted.
  sigslot::signal1<bool> localAudioMute;
  sigslot::signal1<bool> localVideoMute;
};

}  // namespace rtc
}  // namespace tavro
