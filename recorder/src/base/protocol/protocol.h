// Every packet record of the pipe protocol.
#pragma once

#include "base/protocol/command_packets.h"
#include "base/protocol/confirm_packets.h"
#include "base/protocol/event_packets.h"
#include "base/protocol/frame_packets.h"
#include "base/protocol/message_uri.h"
#include "base/protocol/recorder_error3.h"
#include "base/protocol/stats_packets.h"
