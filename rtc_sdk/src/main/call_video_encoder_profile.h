// The encoder profile a real call context owns, its checks asking the
// call's media engine.
#pragma once

#include <memory>

#include "rtc_sdk/src/call/video_encoder_profile_interface.h"

namespace tavro {
namespace rtc {

class CallContext;

std::unique_ptr<IVideoEncoderProfile> createCallVideoEncoderProfile(CallContext& call);

}  // namespace rtc
}  // namespace tavro
