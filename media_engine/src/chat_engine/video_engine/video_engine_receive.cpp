// Received video: packets into the users' decode modules, the modules and
// their decoding threads, per-user switches and the remote stream check.
#include <algorithm>
#include <cstring>

#include "ICMFile.h"
#include "chat_engine/audio_engine/che_interfaces.h"
#include "chat_engine/hooks/media_hooks.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/participant/participant.h"
#include "chat_engine/participant/participant_table.h"
#include "chat_engine/video_engine/video_engine.h"
#include "chat_engine/video_engine/video_engine_modules.h"
#include "chat_engine/vie/vie_packer.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/utility/interface/stats_collector.h"
#include "modules/vbfec/bc_manager.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

namespace {

constexpr int kRtpHeaderSize = 12;
// A live decoding pass's longest wait for a whole frame; a frame or the
// thread's stop ends it sooner.
constexpr uint16_t kLiveFrameWaitMs = 200;
constexpr int kH264 = 1;
const TavroRTC::TraceModule kReceiveModule = static_cast<TavroRTC::TraceModule>(19);

int64_t NowMs() { return TavroRTC::TickTime::MillisecondTimestamp(); }

IVideoListener::RemoteVideoStat NewRemoteStat(uint32_t uid) {
  IVideoListener::RemoteVideoStat s;
  std::memset(&s, 0, sizeof(s));
  s.uid = uid;
  s.minFrameNumber = 4294967295u;
  s.maxFrameNumber = 0;
  s.lastCodecType = -1;
  return s;
}

}  // namespace

int VideoEngine::FindCodecType(uint8_t* packet, int length, const IVideoListener::PacketInfo& info,
                               bool standard) {
  if (!packet || length < 2) return -1;
  const int pt = packet[1] & 0x7F;
  const int masked = packet[1] & 0x7C;
  if (pt == 100 || masked == 0x24) return 0;
  if (masked == 0x28) return 1;
  if (pt == 127) {
    // Old senders marked H.264 with 127; the receive side knows it as 107.
    if (info.sendMode <= 9) packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | 107);
    return 1;
  }
  if (standard && pt == 107) return 1;
  if (pt == 44 || pt == 45 || pt == 116) return info.codecType == 1 ? 0 : 1;
  if (pt == 109 || pt == 47) return 2;
  TavroRTC::Trace::Add(TavroRTC::kTraceWarning, TavroRTC::kTraceVideo, 0, "%s: not expected pl:%d",
                       "FindCodecType", pt);
  return -1;
}

int VideoEngine::receiveNetPacket(unsigned int uid, const IVideoListener::PacketInfo& packet) {
  // Every later step reads the RTP header; a shorter packet is refused here.
  if (!packet.payload || packet.length < kRtpHeaderSize) {
    trace(TavroRTC::kTraceWarning, "%s: packet of %d bytes from %u is shorter than an RTP header",
          "receiveNetPacket", packet.payload ? packet.length : 0, uid);
    return -1;
  }
  const bool standard = standardMode();
  const uint32_t flags = packet.senderFlags;
  if (standard) {
    std::lock_guard<std::mutex> lock(stats_lock_);
    auto it = first_packet_stream_.find(uid);
    if (it == first_packet_stream_.end() || it->second != packet.streamType) {
      TavroRTC::Trace::Add(
          TavroRTC::kTraceStateInfo, kReceiveModule, engine_id_,
          "[tolmas] Received 1st packet of stream %d, from uid %u, frame number %u.\n",
          static_cast<int>(packet.streamType), uid, packet.frameNumber);
      first_packet_stream_[uid] = packet.streamType;
    }
  }
  TavroRTC::StatsCollector::CountSdkReceivedVideoPacket(uid, packet.streamType != 0);

  // The adapter hands over a buffer it owns for the call; the payload type
  // of old senders is corrected in place.
  uint8_t* data = const_cast<uint8_t*>(packet.payload);
  const int index = FindCodecType(data, packet.length, packet, standard);
  if (index < 0 || !unpacker_) return -1;

  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    auto it = remote_stats_.find(uid);
    if (it == remote_stats_.end()) it = remote_stats_.emplace(uid, NewRemoteStat(uid)).first;
    IVideoListener::RemoteVideoStat& s = it->second;
    s.bytesReceived += packet.length;
    s.packetsReceived += 1;
    s.uid = uid;
    const int fec = standard ? 0 : unpacker_->GetFecRatioPercent(uid);
    if (fec > s.maxFecRecoveryPercent) s.maxFecRecoveryPercent = fec;
    s.isLowStream = packet.streamType != 0;
    if (packet.frameNumber < s.minFrameNumber) s.minFrameNumber = packet.frameNumber;
    if (packet.frameNumber > s.maxFrameNumber) s.maxFrameNumber = packet.frameNumber;
    s.lastCodecType = static_cast<int32_t>(packet.codecType);
  }

  const bool standardCodec = packet.codecType >= 1 && packet.codecType <= 3;
  if (standard && !standardCodec) {
    trace(TavroRTC::kTraceWarning,
          "%s: recv evp pkgs from %u but engine configured for standard codec", "receiveNetPacket",
          uid);
    return -1;
  }
  if (!standard && standardCodec) {
    trace(TavroRTC::kTraceWarning,
          "%s: recv standard codec pkgs from %u but engine configured for evp codec",
          "receiveNetPacket", uid);
    return -1;
  }

  const int streamType = packet.streamType != 0 ? 1 : 0;
  CodingModuleHandle module = GetCodingModule(uid, true, streamType, index);
  if (!module) {
    trace(TavroRTC::kTraceError, "%s: failed to get video conding module uid %u type %d",
          "receiveNetPacket", uid, streamType);
    return -1;
  }
  const bool senderAvSync = (flags & (1u << 1)) != 0;
  if (readPacketBool("che.audio.new_avsync_method", false)) module->SetSenderFlag(senderAvSync ? 1 : 0);

  const int64_t now = NowMs();
  int requested = 0;
  Participant::UnpackerHandle userUnpacker;
  if (Participant* p = table_.AcquireParticipant(uid)) {
    p->lastPacketTimeMs = now;
    p->avSyncType = senderAvSync ? 1 : 0;
    const bool intra = (flags & (1u << 4)) != 0;
    if (intra != p->intraRequestMode) {
      p->intraRequestMode = intra;
      module->SetIntraRequestMode(intra);
      TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceVideo, engine_id_,
                           "User %u has enabled intra request mode", uid);
    }
    bool skar = (flags & (1u << 6)) != 0;
    if (readPacketBool("che.video.audienceMode", false)) skar = false;
    if (p->GetUnpacker() && skar != p->skarFeedbackMode) {
      p->skarFeedbackMode = skar;
      module->SetSkarFeedback(skar);
      TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceVideo, engine_id_,
                           "User %u has enabled skar feedback", uid);
    }
    // The sender's Fesk mode is this user's alone: its decode module takes
    // it. The engine's decoder settings stay: a record's flags (never
    // authenticated) would otherwise switch them for every user.
    const bool fesk = (flags & (1u << 5)) != 0;
    if (fesk != p->feskMode) {
      p->feskMode = fesk;
      module->SetFeskMode(fesk);
      TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceVideo, engine_id_,
                           "User %u has enabled fesk mode", uid);
    }
    if (codec_index_ == 1 || codec_index_ == 2) requested = p->requestedStreamType;
    userUnpacker = p->GetUnpacker();
    const bool viewed = p->boundView != nullptr && p->videoEnabled != 0;
    table_.ReleaseParticipant(uid);
    // A view bound before the user's video came starts its render here.
    if (viewed && findReceiveTrack(uid) && !remoteRendererRunning(uid)) {
      TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceVideo, engine_id_,
                           "Auto start remote renderer\n");
      startRemoteRender(uid);
    }
  }
  unpacker_->SetUserStreamType(uid, streamType);

  if (!standard) {
    const int result = unpacker_->IncomingVideoPacket(uid, data, packet.length, now, module.get(),
                                                      requested, packet);
    return result == -4 ? HandleIncomingPacketResult(uid, result) : result;
  }
  if (!userUnpacker) return -1;
  return userUnpacker->IncomingVideoPacket(uid, data, packet.length, now, module.get(), requested,
                                           packet);
}

VideoEngine::CodingModuleHandle VideoEngine::GetCodingModule(uint32_t uid, bool create,
                                                             int streamType, int codecType) {
  Participant* p = table_.AcquireParticipant(uid);
  if (!p) {
    table_.CreateParticipant(uid);
    if (unpacker_) unpacker_->StartReceive();
    if (send_module_) send_module_->ClearBcManagerState();
    if (sync_module_) sync_module_->AddUserSync(static_cast<int>(uid), video_sync_);
    p = table_.AcquireParticipant(uid);
    if (!p) return nullptr;
  } else if (p->reregister) {
    p->reregister = false;
    if (send_module_) send_module_->ClearBcManagerState();
  }

  CodingModuleHandle module = std::static_pointer_cast<TavroRTC::VideoCodingModule>(p->GetVcm());
  if (!module && create) {
    if (codecType >= 0) p->codecType = codecType;
    if (InitVideoDecodeModule(p, uid) != 0) {
      trace(TavroRTC::kTraceError, "%s: failed to video decode module uid %u", "GetCodingModule",
            uid);
      // A later packet tries again.
      p->AssignVcm(nullptr);
      table_.ReleaseParticipant(uid);
      return nullptr;
    }
    p->decodeModuleCreated = 1;
    module = std::static_pointer_cast<TavroRTC::VideoCodingModule>(p->GetVcm());
    module->SetStreamObserver(this);
    p->videoRotation = -1;
    if (bc_manager_) bc_manager_->SetRemoteUserSmallStream(uid, streamType);
    if (unpacker_) unpacker_->StartReceive();
  }

  // A negative codec type means "not known" (back-channel packets): it must
  // not flush the user's receiver, which would drop the frames waiting there
  // and flush again at the user's next video packet.
  if (module && codecType >= 0 && p->codecType != codecType) {
    trace(TavroRTC::kTraceStateInfo, "%s: uid:[%d] codec type changed from %d to %d",
          "GetCodingModule", uid, p->codecType, codecType);
    p->AssignVcm(nullptr);
    table_.ReleaseParticipant(uid);
    module->ResetReceiveState();
    p = table_.AcquireParticipant(uid);
    if (!p) return nullptr;
    p->AssignVcm(module);
    p->codecType = codecType;
  }

  if (streamType >= 0 && streamType != p->streamType) {
    if (module) {
      trace(TavroRTC::kTraceStateInfo, "video stream type (%d) changed, reset decoder, uid %u",
            streamType, uid);
      p->AssignVcm(nullptr);
      table_.ReleaseParticipant(uid);
      module->ResetDecoder();
      p = table_.AcquireParticipant(uid);
      if (!p) return nullptr;
      p->AssignVcm(module);
    }
    if (bc_manager_) bc_manager_->SetRemoteUserSmallStream(uid, streamType);
    p->streamType = streamType;
  }

  p->lastDecodeAccessMs = NowMs();
  table_.ReleaseParticipant(uid);
  return module;
}

int VideoEngine::InitVideoDecodeModule(Participant* participant, uint32_t uid) {
  CodingModuleHandle module(
      TavroRTC::VideoCodingModule::Create(&receive_config_, static_cast<int32_t>(uid)),
      TavroRTC::VideoCodingModule::Destroy);
  if (!module) {
    trace(TavroRTC::kTraceError, "%s: VCM::Create error", "InitVideoDecodeModule");
    return -1;
  }
  participant->AssignVcm(module);
  if (module->InitializeReceiver() != 0) {
    trace(TavroRTC::kTraceError, "%s: VCM::InitializeReceiver failure", "InitVideoDecodeModule");
    return -1;
  }
  if (module->SetVideoProtection(TavroRTC::kProtectionKeyOnLoss, true) != 0) {
    trace(TavroRTC::kTraceError, "%s: VCM::SetVideoProtection failure", "InitVideoDecodeModule");
    return -1;
  }
  if (module->RegisterReceiveCallback(this) != 0) {
    trace(TavroRTC::kTraceError, "%s: VCM::RegisterReceiveCallback failure",
          "InitVideoDecodeModule");
    return -1;
  }
  if (module->RegisterFrameTypeCallback(this) != 0)
    trace(TavroRTC::kTraceWarning, "%s: VCM::RegisterFrameTypeCallback failure",
          "InitVideoDecodeModule");
  if (module->RegisterReceiveStatisticsCallback(this) != 0)
    trace(TavroRTC::kTraceWarning, "%s: VCM::RegisterReceiveStatisticsCallback failure",
          "InitVideoDecodeModule");
  if (module->RegisterDecoderTimingCallback(this) != 0)
    trace(TavroRTC::kTraceWarning, "%s: VCM::RegisterDecoderTimingCallback failure",
          "InitVideoDecodeModule");
  if (module->SetRenderDelay(10) != 0)
    trace(TavroRTC::kTraceWarning, "%s: VCM::SetRenderDelay failure", "InitVideoDecodeModule");

  const VideoEngineModules& m = videoEngineModules();
  TavroRTC::VideoCodec codecs[3];
  bool have[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    std::memset(&codecs[i], 0, sizeof(codecs[i]));
    have[i] = m.codecSettings && m.codecSettings(i, &codecs[i]);
    if (have[i]) module->AddReceiveCodec(&codecs[i], cores_, false);
  }

  if (!standardMode()) {
    participant->TakeDecodingThread().Stop();
  } else {
    module->SetReceiverRobustnessMode(0, 0);
    const bool live = engineMode() == 1;
    int delay = 200;
    if (live) delay = readBool("che.video.audienceMode", false) ? default_live_video_delay_.load() : 400;
    // A recorder's delay in either mode: it is the time a frame's lost
    // packets have to be resent before a later key frame overtakes it.
    if (readBool("che.video.recordingScene", false)) {
      const int recording = readInt("che.video.recordingDelay", 0);
      TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, kReceiveModule, engine_id_,
                           "Recording SDK minimum delay %d, default delay %d.", recording, delay);
      if (recording > 0 && recording > delay) delay = recording;
    }
    module->SetMinPlayoutDelay(static_cast<uint32_t>(delay));

    // The thread holds the module weakly: dropping the participant's handle
    // ends it.
    std::weak_ptr<TavroRTC::VideoCodingModule> weak = module;
    std::shared_ptr<TavroRTC::EventWrapper> pause(TavroRTC::EventWrapper::Create());
    // A live pass waits on the user's frames, not on a clock: a whole frame
    // or the thread's stop ends the wait, and a frame early for its render
    // time is slept for until it is due. Polling woke each user's thread
    // several times a frame with nothing to decode.
    auto body = [weak, live, pause]() {
      CodingModuleHandle strong = weak.lock();
      if (!strong) return false;
      if (!live) {
        strong->Decode(200);
      } else if (strong->DecodeLiveFrame(kLiveFrameWaitMs) == TavroRTC::kVCMFrameNotReady) {
        const int64_t due = strong->LiveFrameDueInMs();
        if (due > 0) {
          pause->Wait(static_cast<unsigned long>(std::min<int64_t>(due, kLiveFrameWaitMs)));
        } else if (due == 0) {
          pause->Wait(20);  // a whole frame that could not be taken yet
        }
      }
      return true;
    };
    // A user's video stops without waiting out the pass's wait for a frame
    // or its pause: one after another, leaving users held the stopping
    // thread up to 200 ms each.
    auto wake = [weak, pause]() {
      if (CodingModuleHandle strong = weak.lock()) strong->EndDecodeWaits();
      pause->Set();
    };
    if (!participant->StartDecodingThread(body, TavroRTC::kHighestPriority,
                                          "VideoDecodingThread", wake)) {
      trace(TavroRTC::kTraceError, "%s: could not create video decoder thread",
            "InitVideoDecodeModule");
      return -1;
    }
    module->SetBcManager(bc_manager_.get());

    if (m.createUnpacker) {
      std::unique_ptr<TavroRTC::ViEUnpacker> user = m.createUnpacker(uid, bc_manager_.get());
      if (user) {
        MediaEngineParameterCollection* c = collection();
        user->SetPacketObserver(static_cast<TavroRTC::UnpackerObserver*>(this));
        user->RegisterRtpHeaderExtension(TavroRTC::kExtVideoRotation,
                                         static_cast<uint8_t>(c ? c->codingOption4Value : 4));
        user->RegisterRtpHeaderExtension(TavroRTC::kExtFrameId,
                                         static_cast<uint8_t>(c ? c->codingOption5Value : 10));
        for (int i = 0; i < 3; ++i)
          if (have[i]) user->RegisterReceiveCodec(codecs[i]);
        TavroRTC::VideoCodec fec;
        std::memset(&fec, 0, sizeof(fec));
        std::snprintf(fec.plName, sizeof(fec.plName), "%s", "ulpfec");
        fec.plType = 117;
        user->RegisterReceiveCodec(fec);
        TavroRTC::VideoCodec red;
        std::memset(&red, 0, sizeof(red));
        std::snprintf(red.plName, sizeof(red.plName), "%s", "red");
        red.plType = 116;
        user->RegisterReceiveCodec(red);
        user->StartReceive();
        const std::string dump = userRtpDumpName(uid);
        if (!dump.empty()) user->StartRTPDump(dump.c_str());
        participant->SetUnpacker(user.release());
      }
    }
  }

  if (TavroRTC::ICMFileObserver* files = currentICMFileObserver())
    participant->mediaFile = files->GetICMFileObject(uid);
  module->SetICMFile(participant->mediaFile);
  if (participant->mediaFile) participant->mediaFile->startVideoRecord();
  last_decode_module_init_ms_ = NowMs();
  return 0;
}

int VideoEngine::HandleIncomingPacketResult(uint32_t uid, int status) {
  if (status != -4) return status;
  Participant* p = table_.AcquireParticipant(uid);
  if (!p) return -1;
  CodingModuleHandle module = std::static_pointer_cast<TavroRTC::VideoCodingModule>(p->GetVcm());
  if (!module || p->codecType != kH264) {
    table_.ReleaseParticipant(uid);
    return -1;
  }
  p->AssignVcm(nullptr);
  table_.ReleaseParticipant(uid);
  module->ResetDecoder();
  if (Participant* again = table_.AcquireParticipant(uid)) {
    again->AssignVcm(module);
    table_.ReleaseParticipant(uid);
  }
  return -1;
}

int VideoEngine::receiveBackChannelPacket(unsigned int uid, const uint8_t* data, int length,
                                          bool live) {
  if (!unpacker_) return -1;
  GetCodingModule(uid, false, -1, -1);
  int state = 0;
  if (Participant* p = table_.AcquireParticipant(uid)) {
    state = p->backChannelValue;
    table_.ReleaseParticipant(uid);
  }
  if (codec_index_ != 1 && codec_index_ != 2) state = 0;
  if (standardMode()) {
    if (bc_manager_) {
      bc_manager_->SetRemoteUserState(uid, state);
      bc_manager_->ProcessIncomingMessage(uid, data, length, live, 0);
      answerIntraRequest(uid);
    }
    return 0;
  }
  if (live) return 0;
  return unpacker_->ReceiveBackChannelPacket(uid, data, length, state);
}

int VideoEngine::OnReceivePayload(unsigned int uid, const uint8_t* payload, int length,
                                  const TavroRTC::TavroRtcRTPHeader& header) {
  Participant* p = table_.AcquireParticipant(uid);
  if (!p) {
    trace(TavroRTC::kTraceError, "%s: failed to get participant for uid %u OnReceivePayload",
          "OnReceivePayload", uid);
    return -1;
  }
  CodingModuleHandle module = std::static_pointer_cast<TavroRTC::VideoCodingModule>(p->GetVcm());
  if (!module) {
    table_.ReleaseParticipant(uid);
    trace(TavroRTC::kTraceError,
          "%s: failed to get video conding module for uid %u OnReceivePayload", "OnReceivePayload",
          uid);
    return -1;
  }
  table_.SetUserVideoRotation(uid, header.header.extension.videoRotation * 90);
  const int streamType = p->streamType;
  table_.ReleaseParticipant(uid);
  return module->ReceivePayload(payload, static_cast<uint32_t>(length < 0 ? 0 : length), header,
                                streamType);
}

int32_t VideoEngine::OnReceivePayload(uint32_t uid, const uint8_t* payload, uint16_t size,
                                      const TavroRTC::TavroRtcRTPHeader& header, int) {
  return OnReceivePayload(static_cast<unsigned int>(uid), payload, static_cast<int>(size), header);
}

void VideoEngine::OnUserFecDecoderCreated(uint32_t uid, TavroRTC::BcManager*) {
  trace(TavroRTC::kTraceStateInfo, "video FEC decoder created for uid %u", uid);
}

int32_t VideoEngine::OnInitializeDecoder(int32_t, int8_t payloadType,
                                         const char payloadName[TavroRTC::kRtpPayloadNameSize],
                                         int, uint8_t, uint32_t) {
  trace(TavroRTC::kTraceStateInfo, "receive payload type %d (%.*s) set up", payloadType,
        static_cast<int>(TavroRTC::kRtpPayloadNameSize), payloadName ? payloadName : "");
  return 0;
}

void VideoEngine::OnUnreadablePayload(uint32_t uid) {
  CodingModuleHandle module;
  if (Participant* p = table_.AcquireParticipant(uid)) {
    module = std::static_pointer_cast<TavroRTC::VideoCodingModule>(p->GetVcm());
    table_.ReleaseParticipant(uid);
  }
  if (module) module->NoteUnreadablePayload();
}

void VideoEngine::OnWebStreamRepublished(uint32_t uid) {
  trace(TavroRTC::kTraceStateInfo, "web stream of uid %u republished", uid);
}

// The coding module takes the back-channel manager, not a value; the value
// is kept as the user's back-channel state, which the back-channel packets
// hand on.
int VideoEngine::SetUserBackChannel(unsigned int uid, int value) {
  if (Participant* p = table_.AcquireParticipant(uid)) {
    if (p->GetVcm()) p->backChannelValue = value;
    table_.ReleaseParticipant(uid);
  }
  return 0;
}

int VideoEngine::SetUserMaximumPlayoutDelay(unsigned int uid, int delayMs) {
  if (!standardMode()) return 0;
  CodingModuleHandle module;
  if (Participant* p = table_.AcquireParticipant(uid)) {
    module = std::static_pointer_cast<TavroRTC::VideoCodingModule>(p->GetVcm());
    table_.ReleaseParticipant(uid);
  }
  if (module) module->SetMaxPlayoutDelay(static_cast<uint32_t>(delayMs < 0 ? 0 : delayMs));
  return 0;
}

std::string VideoEngine::userRtpDumpName(uint32_t uid) {
  std::lock_guard<std::mutex> lock(rtp_dump_lock_);
  return rtp_dump_name_.empty() ? std::string() : rtp_dump_name_ + "." + std::to_string(uid);
}

void VideoEngine::forEachUserUnpacker(const std::function<void(uint32_t, TavroRTC::ViEUnpacker&)>& fn) {
  std::vector<unsigned int> uids;
  table_.GetRemoteUids(uids);
  for (unsigned int uid : uids) {
    Participant::UnpackerHandle user;
    if (Participant* p = table_.AcquireParticipant(uid)) {
      user = p->GetUnpacker();
      table_.ReleaseParticipant(uid);
    }
    if (user) fn(uid, *user);
  }
}

int VideoEngine::startRtpDump(const char* fileName) {
  if (!fileName || !*fileName) return -1;
  {
    std::lock_guard<std::mutex> lock(rtp_dump_lock_);
    rtp_dump_name_ = fileName;
  }
  int result = unpacker_ ? unpacker_->StartRTPDump(fileName) : 0;
  forEachUserUnpacker([this, &result](uint32_t uid, TavroRTC::ViEUnpacker& user) {
    if (user.StartRTPDump(userRtpDumpName(uid).c_str()) != 0) result = -1;
  });
  trace(TavroRTC::kTraceStateInfo, "%s: %s (%d)", "startRtpDump", fileName, result);
  return result;
}

int VideoEngine::stopRtpDump() {
  {
    std::lock_guard<std::mutex> lock(rtp_dump_lock_);
    rtp_dump_name_.clear();
  }
  if (unpacker_) unpacker_->StopRTPDump();
  forEachUserUnpacker([](uint32_t, TavroRTC::ViEUnpacker& user) { user.StopRTPDump(); });
  return 0;
}

// The call layer's two A/V sync figures steer the user's receive timing.
int VideoEngine::getAvSyncFigures(unsigned int uid, int* values, int count) {
  if (!values || count < 2) return 0;
  CodingModuleHandle module;
  if (Participant* p = table_.AcquireParticipant(uid)) {
    module = std::static_pointer_cast<TavroRTC::VideoCodingModule>(p->GetVcm());
    table_.ReleaseParticipant(uid);
  }
  if (module) module->SetNetworkDelayHint(values[0], values[1]);
  return 0;
}

void VideoEngine::CheckForResetDecoder() {
  trace(TavroRTC::kTraceStateInfo, "Call %s", "CheckForResetDecoder");
  if (readBool("che.video.h265_dec_auto_adjust", false)) {
    std::vector<unsigned int> uids;
    table_.GetRemoteUids(uids);
    for (unsigned int uid : uids) {
      Participant* p = table_.AcquireParticipant(uid);
      if (!p) continue;
      CodingModuleHandle module =
          p->boundView ? std::static_pointer_cast<TavroRTC::VideoCodingModule>(p->GetVcm()) : nullptr;
      table_.ReleaseParticipant(uid);
      if (module) module->ResetDecoder();
    }
  }
  trace(TavroRTC::kTraceStateInfo, "Call %s end", "CheckForResetDecoder");
}

void VideoEngine::decodeHeldFrames(uint32_t uid) {
  CodingModuleHandle module;
  if (Participant* p = table_.AcquireParticipant(uid)) {
    module = std::static_pointer_cast<TavroRTC::VideoCodingModule>(p->GetVcm());
    table_.ReleaseParticipant(uid);
  }
  if (!module) return;
  const int decoded = module->DecodeHeldFrames();
  if (decoded > 0) trace(TavroRTC::kTraceStateInfo, "uid %u: %d held frames decoded", uid, decoded);
}

int VideoEngine::ResetVideoReceiver(unsigned int uid) {
  Participant* p = table_.AcquireParticipant(uid);
  if (!p) return 0;
  CodingModuleHandle module = std::static_pointer_cast<TavroRTC::VideoCodingModule>(p->GetVcm());
  if (!module) {
    table_.ReleaseParticipant(uid);
    return 0;
  }
  p->AssignVcm(nullptr);
  table_.ReleaseParticipant(uid);
  trace(TavroRTC::kTraceStateInfo, "reset video recevier for user %d", uid);
  module->ResetReceiveState();
  p = table_.AcquireParticipant(uid);
  if (!p) {
    trace(TavroRTC::kTraceWarning, "participant %d removed. Destroy vcm.", uid);
    return 0;
  }
  if (p->GetVcm()) {
    trace(TavroRTC::kTraceWarning, "participant %d has a new vcm. Destroy current vcm.", uid);
  } else {
    p->AssignVcm(module);
  }
  table_.ReleaseParticipant(uid);
  return 0;
}

// ---- per-user switches ----------------------------------------------------------------

int VideoEngine::EnableRemoteVideo(uint32_t uid, bool enable) {
  if (table_.EnableVideo(uid, enable) != 0) {
    TavroRTC::Trace::Add(TavroRTC::kTraceWarning, kReceiveModule, engine_id_,
                         "%s participant %u not found enabled? %d rendering? %d",
                         "EnableRemoteVideo", uid, enable ? 1 : 0, remote_rendering_ ? 1 : 0);
    return -22;
  }
  if (!remote_video_enabled_) return -22;
  TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, kReceiveModule, engine_id_,
                       "%s %d rendering remote? %d", "EnableRemoteVideo", enable ? 1 : 0,
                       remote_rendering_ ? 1 : 0);
  if (enable)
    doStartRemoteRender(uid);
  else if (remote_rendering_)
    stopRemoteRenderWithUid(uid);
  return 0;
}

int VideoEngine::EnableRemoteVideo(bool enable) {
  if (!remote_video_enabled_) return -22;
  TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, kReceiveModule, engine_id_,
                       "%s %d rendering remote? %d", "EnableRemoteVideo", enable ? 1 : 0,
                       remote_rendering_ ? 1 : 0);
  if (enable) {
    if (remote_rendering_) return 0;
    std::vector<unsigned int> uids;
    table_.GetRemoteUids(uids);
    for (unsigned int uid : uids) {
      table_.EnableVideo(uid, true);
      doStartRemoteRender(uid);
    }
  } else if (remote_rendering_) {
    stopRemoteRender();
  }
  return 0;
}

void VideoEngine::stopUserDecoding(uint32_t uid) {
  Participant::DecodingThread thread;
  Participant::UnpackerHandle userUnpacker;
  if (Participant* p = table_.AcquireParticipant(uid)) {
    userUnpacker = p->GetUnpacker();
    thread = p->TakeDecodingThread();
    table_.ReleaseParticipant(uid);
  }
  if (userUnpacker) userUnpacker->StopReceive();
  thread.Stop();
  if (bc_manager_) bc_manager_->RemoveRemoteUser(uid);
  if (unpacker_ && !unpacker_->StopUserDecoding(uid))
    trace(TavroRTC::kTraceError, "uid (%u) disconnect, stop its decode thread false", uid);
}

void VideoEngine::restartUserDecoding(uint32_t uid) {
  stopUserDecoding(uid);
  if (unpacker_) unpacker_->RemoveUser(uid);
  // The next packet builds a decode module in the new mode.
  if (Participant* p = table_.AcquireParticipant(uid)) {
    p->AssignVcm(nullptr);
    table_.ReleaseParticipant(uid);
  }
}

int VideoEngine::stopRemoteVideo(uint32_t uid) {
  trace(TavroRTC::kTraceStateInfo, "%s: uid=%u", "stopRemoteVideo", uid);
  // The frames still waiting for their render time are the stay's last.
  decodeHeldFrames(uid);
  stopRemoteRenderWithUid(uid);
  stopUserDecoding(uid);
  if (sync_module_) sync_module_->RemoveUserSync(static_cast<int>(uid));
  if (unpacker_) unpacker_->RemoveUser(uid);
  if (Participant* p = table_.AcquireParticipant(uid)) {
    p->reregister = true;
    p->Reset();
    table_.ReleaseParticipant(uid);
  }
  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    remote_stats_.erase(uid);
  }
  if (table_.RemoteParticipantCount() == 0) {
    if (unpacker_) unpacker_->StopReceive();
    trace(TavroRTC::kTraceApiCall, "%s", "stopRemoteVideo");
    remote_rendering_ = false;
    if (send_module_) send_module_->EnableReCreateFlag();
  }
  return 0;
}

int VideoEngine::SetVideoMinimumDelay(unsigned int uid, int delayMs, bool fromAvSync) {
  if (!standardMode()) {
    if (readBool("che.video.recording", false) && unpacker_) unpacker_->SetFecDelayMs(uid, delayMs);
    // The renderer's output adapter is never started, so the delay goes no
    // further; the answer tells whether the user has one.
    // Under the table lock: the worker may destroy the track meanwhile.
    std::lock_guard<std::mutex> lock(receive_track_lock_);
    auto it = receive_tracks_.find(uid);
    return it != receive_tracks_.end() && it->second->renderer() ? 0 : -1;
  }
  CodingModuleHandle module;
  Participant* p = table_.AcquireParticipant(uid);
  if (!p) return -1;
  module = std::static_pointer_cast<TavroRTC::VideoCodingModule>(p->GetVcm());
  table_.ReleaseParticipant(uid);
  if (module) {
    module->SetMinPlayoutDelay(static_cast<uint32_t>(delayMs < 0 ? 0 : delayMs));
    if (fromAvSync)
      module->SetMaxPlayoutDelay(static_cast<uint32_t>((delayMs < 0 ? 0 : delayMs) + 150));
  }
  return 0;
}

int VideoEngine::CurrentVideoDelay(unsigned int uid) {
  if (!standardMode()) {
    if (readBool("che.video.recording", false) && unpacker_) return unpacker_->GetFecDelayMs(uid);
    return 0;
  }
  CodingModuleHandle module;
  if (Participant* p = table_.AcquireParticipant(uid)) {
    module = std::static_pointer_cast<TavroRTC::VideoCodingModule>(p->GetVcm());
    table_.ReleaseParticipant(uid);
  }
  return module ? module->TargetDelayMs() : 0;
}

int VideoEngine::setApplicationMinimumDelay(unsigned int uid, int delayMs) {
  return SetVideoMinimumDelay(uid, delayMs, false);
}

void VideoEngine::setPeerVideoMuteStatus(unsigned int uid, bool muted) {
  TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
                       "video %s: uid %u muted %d", "setPeerVideoMuteStatus", uid, muted ? 1 : 0);
  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    auto it = remote_stats_.find(uid);
    if (it == remote_stats_.end()) return;
    it->second.muted = muted ? 1 : 0;
  }
  if (muted) {
    decodeHeldFrames(uid);
    ResetVideoReceiver(uid);
  }
}

int VideoEngine::notifyNetworkType(unsigned int uid, int type) {
  if (type < 2 || type > 5) return 0;
  if (uid != 0) {
    if (Participant* p = table_.AcquireParticipant(uid)) {
      p->networkType = type;
      table_.ReleaseParticipant(uid);
    } else {
      return 0;
    }
    std::vector<unsigned int> uids;
    table_.GetRemoteUids(uids);
    int minimum = 6;
    for (unsigned int other : uids) {
      if (Participant* p = table_.AcquireParticipant(other)) {
        const int t = p->networkType == 2 ? 6 : p->networkType;
        if (t < minimum) minimum = t;
        table_.ReleaseParticipant(other);
      }
    }
    if (minimum == 6) minimum = 2;
    if (minimum == remote_network_type_) return 0;
    remote_network_type_ = minimum;
  } else {
    if (type == local_network_type_) return 0;
    local_network_type_ = type;
    setLocalNetworkType(type);
  }
  if (readBool("che.extSmoothMode", false)) {
    trace(TavroRTC::kTraceStateInfo,
          "%s: might have to reinit codec for network changed uid %u network %d",
          "notifyNetworkType", uid, type);
    setCodecRates(0, max_frame_rate_);
    setMaxVideoBitrate(static_cast<unsigned>(max_bitrate_supported_));
  }
  return 0;
}

// ---- remote stream supervision -------------------------------------------------------

void VideoEngine::clearStatCurrent(uint32_t uid) {
  std::lock_guard<std::mutex> lock(stats_lock_);
  auto it = remote_stats_.find(uid);
  if (it != remote_stats_.end()) it->second.countedFrames = 0;
}

int VideoEngine::checkRemoteStreams() {
  periodicStatistics();
  const int64_t now = NowMs();
  const int64_t disconnectLimit = engineMode() == 1 ? kLiveDisconnectLimitMs : kSilenceLimitMs;
  std::vector<unsigned int> uids;
  table_.GetRemoteUids(uids);
  for (unsigned int uid : uids) {
    Participant* p = table_.AcquireParticipant(uid);
    if (!p) continue;
    if (p->intraRequestMode && p->requestedStreamType == 0 && p->streamType != 0 && bc_manager_)
      bc_manager_->RequestIntraFrame(uid, true);
    IVideoListener* listener = listener_;
    if (p->skarFeedbackMode && p->requestedStreamType == 1 && p->streamType != 1 && listener) {
      const uint8_t one = 1;
      listener->sendVideoRtcpFeedbackPacket(static_cast<VideoFeedbackPacketType>(6), uid, &one, 1);
    }
    const int64_t decodeUse = p->lastDecodeAccessMs;
    const int64_t lastPacket = p->lastPacketTimeMs;
    const int64_t d = now - decodeUse;
    const int64_t sincePacket = now - lastPacket;
    if (decodeUse != 0 && d > kSilenceLimitMs) {
      table_.ReleaseParticipant(uid);
      if (d > disconnectLimit)
        disconnectUser(uid, now, decodeUse);
      else
        clearStatCurrent(uid);
    } else if (lastPacket != 0 && sincePacket > kSilenceLimitMs && engineMode() != 1) {
      p->rendering = false;
      table_.ReleaseParticipant(uid);
      if (listener) listener->onRemoteVideoInterrupted(uid, static_cast<unsigned int>(sincePacket));
      clearStatCurrent(uid);
    } else {
      // A user that never decoded shows no stale picture.
      if (decodeUse == 0 && !p->lastFrame.IsZeroSize()) {
        TavroRTC::I420VideoFrame empty;
        p->lastFrame.SwapFrame(&empty);
      }
      table_.ReleaseParticipant(uid);
    }
  }
  return 0;
}

void VideoEngine::disconnectUser(uint32_t uid, int64_t now, int64_t decodeUse) {
  trace(TavroRTC::kTraceStateInfo, "uid (%u) disconnect, %lld - %lld = %lld", uid,
        static_cast<long long>(now), static_cast<long long>(decodeUse),
        static_cast<long long>(now - decodeUse));
  stopRemoteRenderWithUid(uid);
  if (bc_manager_) bc_manager_->RemoveRemoteUser(uid);
  if (unpacker_) {
    if (!unpacker_->StopUserDecoding(uid))
      trace(TavroRTC::kTraceError, "uid (%u) disconnect, stop its decode thread false", uid);
    unpacker_->RemoveUser(uid);
  }
  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    remote_stats_.erase(uid);
  }
  Participant::DecodingThread thread;
  if (Participant* p = table_.AcquireParticipant(uid)) {
    thread = p->TakeDecodingThread();
    table_.ReleaseParticipant(uid);
  }
  thread.Stop();
  if (Participant* p = table_.AcquireParticipant(uid)) {
    p->reattach = true;
    p->Reset();
    table_.ReleaseParticipant(uid);
    stopRemoteRenderWithUid(uid);
  }
}

VideoReceiveTrackImpl* VideoEngine::CreateVideoReceiveTrack(unsigned int uid) {
  TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceVideo, engine_id_, "%s: uid=%u",
                       "CreateVideoReceiveTrack", uid);
  std::lock_guard<std::mutex> lock(receive_track_lock_);
  std::unique_ptr<VideoReceiveTrackImpl>& track = receive_tracks_[uid];
  if (!track) track.reset(new VideoReceiveTrackImpl(uid, this));
  return track.get();
}

int VideoEngine::DestroyVideoReceiveTrack(unsigned int uid) {
  TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1, "%s: uid=%u",
                       "DestroyVideoReceiveTrack", uid);
  std::lock_guard<std::mutex> lock(receive_track_lock_);
  receive_tracks_.erase(uid);
  return 0;
}

VideoReceiveTrackImpl* VideoEngine::findReceiveTrack(uint32_t uid) {
  std::lock_guard<std::mutex> lock(receive_track_lock_);
  auto it = receive_tracks_.find(uid);
  return it == receive_tracks_.end() ? nullptr : it->second.get();
}

// The send track wraps the source it is given in an input adapter.
int VideoEngine::attachCaptureSource(IVideoCaptureSource* source) {
  std::lock_guard<std::mutex> lock(capture_lock_);
  return send_track_.SetCapturer(source) ? 0 : -1;
}

void VideoEngine::GetRemoteUids(std::deque<uint32_t>& uids) {
  std::vector<unsigned int> list;
  table_.GetRemoteUids(list);
  uids.insert(uids.end(), list.begin(), list.end());
}

int VideoEngine::RemoteUids(unsigned int* uids, int* count) {
  if (!uids || !count) return -1;
  std::vector<unsigned int> list;
  table_.GetRemoteUids(list);
  const int n = static_cast<int>(list.size()) < *count ? static_cast<int>(list.size()) : *count;
  for (int i = 0; i < n; ++i) uids[i] = list[i];
  *count = n;
  return 0;
}

bool VideoEngine::remoteStat(uint32_t uid, IVideoListener::RemoteVideoStat* stat) const {
  std::lock_guard<std::mutex> lock(stats_lock_);
  auto it = remote_stats_.find(uid);
  if (it == remote_stats_.end()) return false;
  if (stat) *stat = it->second;
  return true;
}

}  // namespace media
}  // namespace tavro
