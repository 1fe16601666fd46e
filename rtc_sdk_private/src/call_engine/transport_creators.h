// Creators of the media transport's screeners, caches, assembler and
// bitrate controller, for the engine's assembly to install with the rest.
#pragma once

#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/call/receive_filters.h"

namespace tavro {
namespace rtc {

// Fills the packet-screener, audio-retransmission, FEC-video, stream-screener
// and both listener-statistics creators. `clock` (may be null: the receive times
// of the packets stand in) gives the packet screeners their steady ms and
// must outlive every screener made.
void addTransportReceiveCreators(ReceiveFilterCreators& creators, const base::IRtcClock* clock);

// Fills the audio packet assembler, video and data-stream cache, packet
// encryption, encrypted-media screen and bitrate controller creators.
void addTransportServiceCreators(CallServiceCreators& creators);

// The call's media encryption, for "rtc.encryption.master_key".
std::unique_ptr<IPacketEncryption> createPacketEncryption(CallContext& call);
// What takes encrypted media in a call without a key.
std::unique_ptr<IEncryptedMediaScreen> createEncryptedMediaScreen(CallContext& call);

}  // namespace rtc
}  // namespace tavro
