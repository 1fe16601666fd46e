#include "base/protocol/selvane.h"

#include <exception>

#include "base/log.h"

namespace tavro {
namespace protocol {

namespace {

using base::packet;
using base::unpacker;
using linuxsdk::ClientRoleType;
using linuxsdk::ConnectionChangedReasonType;
using linuxsdk::ConnectionStateType;
using linuxsdk::RemoteStreamState;
using Commands = ProtocolReceivedSendingHandler;

// What each uri delivers once its record is complete.

void leave(Selvane& s, const leave_packet& r) { s.on_leave(r.reason); }
void joined(Selvane& s, const user_joined& r) { s.on_user_joined(r.uid, r.attachment); }
void dropped(Selvane& s, const user_dropped& r) { s.on_user_dropped(r.uid); }
void pcm(Selvane& s, const pcm_frame& r) { s.on_audio_frame(r); }
void yuv(Selvane& s, const yuv_frame& r) { s.on_video_frame(r); }
void error3(Selvane& s, const recorder_error3& r) { s.on_recorder_error(r.error_code, r.stat_code); }
void h264(Selvane& s, const h264_frame& r) { s.on_video_frame(r); }
void aac(Selvane& s, const aac_frame& r) { s.on_audio_frame(r); }
void yuv2(Selvane& s, const yuv_frame2& r) { s.on_video_frame(r); }
void h264_2(Selvane& s, const h264_frame2& r) { s.on_video_frame(r); }
void jpg(Selvane& s, const jpg_frame& r) { s.on_video_frame(r); }
void speaker(Selvane& s, const active_speaker& r) { s.on_active_speaker(r.uid); }
void background(Selvane& s, const set_user_background_packet& r) {
  s.on_set_user_background(r.uid, r.img_path);
}
void join_success(Selvane& s, const join_channel_success& r) {
  s.on_join_channel_success(r.uid, r.channelId.c_str());
}
void volume(Selvane& s, const audio_volume_indication& r) {
  s.on_audio_volume_indication(r.uids, r.volumes);
}
void first_video(Selvane& s, const first_video_decoded& r) {
  s.on_first_video_decoded(r.uid, r.width, r.height, r.elapsed);
}
void first_audio(Selvane& s, const first_audio_frame& r) { s.on_first_audio_frame(r.uid, r.elapsed); }
void receiving(Selvane& s, const receiving_stream_status_changed& r) {
  s.on_receiving_stream_status_changed(r.receivingAudio, r.receivingVideo);
}
void interrupted(Selvane& s, const connection_interrupted&) { s.on_connection_interrupted(); }
void user_evt(Selvane& s, const user_event& r) {
  s.on_user_event(r.uid, static_cast<UserEventType>(r.type), static_cast<UserEvent>(r.event));
}
void rejoin(Selvane& s, const rejoin_channel_success& r) {
  s.on_rejoin_channel_success(r.uid, r.channel);
}
void role(Selvane& s, const client_role_changed& r) {
  s.on_client_role_changed(static_cast<ClientRoleType>(r.oldRole),
                           static_cast<ClientRoleType>(r.newRole));
}
void conn_state(Selvane& s, const connection_state_changed& r) {
  s.on_connection_state_changed(static_cast<ConnectionStateType>(r.state),
                                static_cast<ConnectionChangedReasonType>(r.reason));
}
void token_expire(Selvane& s, const token_privilege_will_expire& r) {
  s.on_token_privilege_will_expire(r.token);
}
void token_request(Selvane& s, const request_token&) { s.on_request_token(); }
void video_state(Selvane& s, const remote_video_state_changed& r) {
  s.on_remote_video_state_changed(r.uid, static_cast<RemoteStreamState>(r.state));
}
void lastmile(Selvane& s, const lastmile_quality& r) { s.on_lastmile_quality(r.quality); }
void network(Selvane& s, const network_quality& r) {
  s.on_network_quality(r.uid, r.txQuality, r.rxQuality);
}
void rec_stats(Selvane& s, const recording_stats& r) {
  linuxsdk::RecordingStats stats;
  stats.duration = r.duration;
  stats.rxBytes = r.rxBytes;
  stats.rxKBitRate = r.rxKBitRate;
  stats.rxAudioKBitRate = r.rxAudioKBitRate;
  stats.rxVideoKBitRate = r.rxVideoKBitRate;
  stats.lastmileDelay = r.lastmileDelay;
  stats.userCount = r.userCount;
  stats.cpuAppUsage = r.cpuAppUsage;
  stats.cpuTotalUsage = r.cpuTotalUsage;
  s.on_recording_stats(stats);
}
void video_stats(Selvane& s, const remote_video_stats& r) {
  s.on_remote_video_stats(r.uid, r.delay, r.width, r.height, r.receivedBitrate,
                          r.decoderOutputFramRate,
                          r.rxStreamType != 0 ? linuxsdk::REMOTE_VIDEO_STREAM_LOW
                                              : linuxsdk::REMOTE_VIDEO_STREAM_HIGH);
}
void audio_stats(Selvane& s, const remote_audio_stats& r) {
  s.on_remote_audio_stats(r.uid, r.quality, r.networkTransportDelay, r.jitterBufferDelay,
                          r.audioLossRate);
}
void registered(Selvane& s, const local_user_registered& r) {
  s.on_local_user_registered(r.uid, r.userAccount);
}
void info_update(Selvane& s, const user_info_update& r) { s.on_user_info_update(r.uid, r.userAccount); }
void h265(Selvane& s, const h265_frame& r) { s.on_video_frame(r); }
void stream_state(Selvane& s, const stream_state_changed_event_packet& r) {
  s.on_stream_state_changed(r.uid, static_cast<stream_type>(r.type),
                            static_cast<stream_event_id>(r.id), r.utc_ms);
}
void audio_info(Selvane& s, const user_audio_info_update_packet& r) {
  s.on_user_audio_info_update(r.uid, r.codec, r.channels, r.utc_ms);
}
void video_info(Selvane& s, const user_video_info_update_packet& r) {
  s.on_user_video_info_update(r.uid, r.codec, r.width, r.height, r.rotation, r.utc_ms);
}
void jpg_f(Selvane& s, const jpg_file& r) { s.on_video_frame(r); }
void warning(Selvane& s, const recorder_warning& r) { s.on_recorder_warning(r.warn_code, r.uid); }

void params(Commands& h, const parameters_packet& r) { h.set_param_uri(r); }
void layout(Commands& h, const video_mixing_layout_packet& r) { h.set_video_mixing_layout(r); }
void join_confirm(Commands& h, const user_join_confirm_packet& r) { h.on_user_join_confirm(r); }
void drop_confirm(Commands& h, const user_drop_confirm_packet& r) { h.on_user_offline_confirm(r); }
void media_confirm(Commands& h, const media_frame_confirm_packet& r) {
  h.on_media_frame_confirm(r.uids, r.yuvCnts, r.pcmCnts, r.h264Cnts, r.jpgCnts);
}
void audio_confirm(Commands& h, const audio_frame_confirm_packet& r) {
  h.on_audio_frame_confirm(r.uids, r.pcmCnts);
}
void video_confirm(Commands& h, const video_frame_confirm_packet& r) {
  h.on_video_frame_confirm(r.uids, r.yuvCnts, r.h264Cnts, r.jpgCnts);
}
void start(Commands& h, const start_service_packet& r) { h.on_start_service(r); }
void stop(Commands& h, const stop_service_packet& r) { h.on_stop_service(r); }
void log_level(Commands& h, const set_log_level_packet& r) { h.on_set_log_level(r); }
void log_all(Commands& h, const log_enable_all_modules_packet& r) { h.on_log_enable_all_modules(r); }
void log_module(Commands& h, const log_enable_module_packet& r) { h.on_log_enable_module(r); }
void subscribe(Commands& h, const update_subscribe_uids_packet& r) { h.on_update_subscribe_uids(r); }
void watermarks(Commands& h, const update_watermark_config_packet& r) {
  h.on_update_watermark_configs(r);
}

}  // namespace

struct Selvane::UriHandlers {
  typedef uint32_t PacketStats::*Counter;

  static Selvane& self(void* context) { return *static_cast<Selvane*>(context); }

  // The record form trusts no caller: a record of another type is dropped.
  template <class Rec>
  static const Rec* as(const packet& p, Selvane& s) {
    const Rec* r = dynamic_cast<const Rec*>(&p);
    if (r == nullptr) {
      TAVRO_LOG(s.ref_cfg_mgr_, base::ERROR_LOG, base::TAVRO_LOG_MODULE_IPC,
                "uri msg:%d record of the wrong type dropped", static_cast<int>(p.uri));
    }
    return r;
  }

  // Events and frames: the whole record decodes before it is counted or
  // delivered, so a short frame changes nothing.
  template <class Rec, void (*Deliver)(Selvane&, const Rec&), Counter C = nullptr>
  static void event(unpacker& u, uint32_t, void* context) {
    Rec r;
    r.unmarshall(u);
    deliver<Rec, Deliver, C>(r, self(context));
  }
  template <class Rec, void (*Deliver)(Selvane&, const Rec&), Counter C = nullptr>
  static void event(const packet& p, void* context) {
    Selvane& s = self(context);
    if (const Rec* r = as<Rec>(p, s)) deliver<Rec, Deliver, C>(*r, s);
  }
  template <class Rec, void (*Deliver)(Selvane&, const Rec&), Counter C>
  static void deliver(const Rec& r, Selvane& s) {
    if (C != nullptr) ++(s.pkStats.*C);
    Deliver(s, r);
  }

  // Commands: nothing is decoded unless somebody is there to apply them.
  static bool has_commands(Selvane& s, uint32_t uri) {
    if (s.receivedSendingHandler != nullptr) return true;
    TAVRO_LOG(s.ref_cfg_mgr_, base::ERROR_LOG, base::TAVRO_LOG_MODULE_IPC,
              "receivedSendingHandler:uri:%d realcallback is NULL!", static_cast<int>(uri));
    return false;
  }
  template <class Rec, void (*Deliver)(Commands&, const Rec&)>
  static void command(unpacker& u, uint32_t uri, void* context) {
    Selvane& s = self(context);
    if (!has_commands(s, uri)) return;
    Rec r;
    r.unmarshall(u);
    Deliver(*s.receivedSendingHandler, r);
  }
  template <class Rec, void (*Deliver)(Commands&, const Rec&)>
  static void command(const packet& p, void* context) {
    Selvane& s = self(context);
    if (!has_commands(s, p.uri)) return;
    if (const Rec* r = as<Rec>(p, s)) Deliver(*s.receivedSendingHandler, *r);
  }

  static void nothing(unpacker&, uint32_t, void*) {}
  static void nothing(const packet&, void*) {}

  // The lost-connection notice carries nothing worth reading.
  static void lost(unpacker&, uint32_t, void* context) { self(context).on_connection_lost(); }
  static void lost(const packet&, void* context) { self(context).on_connection_lost(); }

#define SELVANE_ENTRY(NAME, ...)                                                           \
  static void NAME(unpacker& u, uint32_t uri, void* c) { __VA_ARGS__(u, uri, c); }         \
  static void NAME(const packet& p, void* c) { __VA_ARGS__(p, c); }

  SELVANE_ENTRY(DEFAULT_URI_HANDLER, nothing)
  SELVANE_ENTRY(LEAVE_URI_HANDLER, event<leave_packet, leave>)
  SELVANE_ENTRY(USER_JOINED_URI_HANDLER, event<user_joined, joined>)
  SELVANE_ENTRY(USER_DROPPED_URI_HANDLER, event<user_dropped, dropped>)
  SELVANE_ENTRY(PCM_FRAME_URI_HANDLER, event<pcm_frame, pcm, &PacketStats::pcmPackets>)
  SELVANE_ENTRY(YUV_FRAME_URI_HANDLER, event<yuv_frame, yuv, &PacketStats::yuvPackets>)
  SELVANE_ENTRY(RECORDER_ERROR_URI_HANDLER, nothing)
  SELVANE_ENTRY(RECORDER_ERROR3_URI_HANDLER,
                event<recorder_error3, error3, &PacketStats::errPackets>)
  SELVANE_ENTRY(H264_FRAME_URI_HANDLER, event<h264_frame, h264, &PacketStats::h264Packets>)
  SELVANE_ENTRY(AAC_FRAME_URI_HANDLER, event<aac_frame, aac, &PacketStats::aacPackets>)
  SELVANE_ENTRY(YUV_FRAME2_URI_HANDLER, event<yuv_frame2, yuv2, &PacketStats::yuvF2Packets>)
  SELVANE_ENTRY(H264_FRAME2_URI_HANDLER, event<h264_frame2, h264_2, &PacketStats::h264F2Packets>)
  SELVANE_ENTRY(JPG_FRAME_URI_HANDLER, event<jpg_frame, jpg, &PacketStats::jpgPackets>)
  SELVANE_ENTRY(SET_PARAMETERS_URI_HANDLER, command<parameters_packet, params>)
  SELVANE_ENTRY(SET_VIDEO_MIXING_LAYOUT_URI_HANDLER, command<video_mixing_layout_packet, layout>)
  SELVANE_ENTRY(USER_JOIN_CONFIRM_HANDLER, command<user_join_confirm_packet, join_confirm>)
  SELVANE_ENTRY(USER_DROP_CONFIRM_HANDLER, command<user_drop_confirm_packet, drop_confirm>)
  SELVANE_ENTRY(MEDIA_FRAME_CONFIRM_HANDLER, command<media_frame_confirm_packet, media_confirm>)
  SELVANE_ENTRY(AUDIO_FRAME_CONFIRM_HANDLER, command<audio_frame_confirm_packet, audio_confirm>)
  SELVANE_ENTRY(VIDEO_FRAME_CONFIRM_HANDLER, command<video_frame_confirm_packet, video_confirm>)
  SELVANE_ENTRY(START_SERVICE_HANDLER, command<start_service_packet, start>)
  SELVANE_ENTRY(STOP_SERVICE_HANDLER, command<stop_service_packet, stop>)
  SELVANE_ENTRY(ACTIVE_SPEAKER_URL_HANDLER, event<active_speaker, speaker>)
  // A command by direction, but applied by the endpoint itself.
  SELVANE_ENTRY(SET_USER_BACKGROUND_HANDLER, event<set_user_background_packet, background>)
  SELVANE_ENTRY(SET_LOG_LEVEL_HANDLER, command<set_log_level_packet, log_level>)
  SELVANE_ENTRY(LOG_ENABLE_ALL_MODULES_HANDLER, command<log_enable_all_modules_packet, log_all>)
  SELVANE_ENTRY(LOG_ENABLE_MODULE_HANDLER, command<log_enable_module_packet, log_module>)
  SELVANE_ENTRY(JOIN_CHANNEL_SUCCESS_HANDLER, event<join_channel_success, join_success>)
  SELVANE_ENTRY(AUDIO_VOLUME_INDICATION_HANDLER, event<audio_volume_indication, volume>)
  SELVANE_ENTRY(FIRST_VIDEO_DECODED_URI_HANDLER, event<first_video_decoded, first_video>)
  SELVANE_ENTRY(FIRST_AUDIO_FRAME_URI_HANDLER, event<first_audio_frame, first_audio>)
  SELVANE_ENTRY(RECEIVING_STREAM_STATUS_CHANGED_URI_HANDLER,
                event<receiving_stream_status_changed, receiving>)
  SELVANE_ENTRY(CONNECTION_LOST_URI_HANDLER, lost)
  SELVANE_ENTRY(CONNECTION_INTERRUPTED_URI_HANDLER, event<connection_interrupted, interrupted>)
  SELVANE_ENTRY(UPDATE_SUBSCRIBE_UIDS_URI_HANDLER, command<update_subscribe_uids_packet, subscribe>)
  SELVANE_ENTRY(USER_EVENT_URI_HANDLER, event<user_event, user_evt>)
  SELVANE_ENTRY(UPDATE_WATERMARK_CONFIG_URI_HANDLER,
                command<update_watermark_config_packet, watermarks>)
  SELVANE_ENTRY(REJOIN_CHANNEL_SUCCESS_URI_HANDLER, event<rejoin_channel_success, rejoin>)
  SELVANE_ENTRY(CLIENT_ROLE_CHANGED_URI_HANDLER, event<client_role_changed, role>)
  SELVANE_ENTRY(CONNECTION_STATE_CHANGED_URI_HANDLER, event<connection_state_changed, conn_state>)
  SELVANE_ENTRY(TOKEN_PRIVILEGE_WILL_EXPIRE_URI_HANDLER,
                event<token_privilege_will_expire, token_expire>)
  SELVANE_ENTRY(REQUEST_TOKEN_URI_HANDLER, event<request_token, token_request>)
  SELVANE_ENTRY(REMOTE_VIDEO_STATE_CHANGED_URI_HANDLER,
                event<remote_video_state_changed, video_state>)
  SELVANE_ENTRY(LASTMILE_QUALITY_URI_HANDLER, event<lastmile_quality, lastmile>)
  SELVANE_ENTRY(NETWORK_QUALITY_URI_HANDLER, event<network_quality, network>)
  SELVANE_ENTRY(RECORDING_STATS_HANDLER, event<recording_stats, rec_stats>)
  SELVANE_ENTRY(REMOTE_VIDEO_STATS_URI_HANDLER, event<remote_video_stats, video_stats>)
  SELVANE_ENTRY(REMOTE_AUDIO_STATS_URI_HANDLER, event<remote_audio_stats, audio_stats>)
  SELVANE_ENTRY(LOCAL_USER_REGISTERED_URI_HANDLER, event<local_user_registered, registered>)
  SELVANE_ENTRY(USER_INFO_UPDATE_URI_HANDLER, event<user_info_update, info_update>)
  // An H.265 frame is counted as a second-form H.264 frame.
  SELVANE_ENTRY(H265_FRAME_URI_HANDLER, event<h265_frame, h265, &PacketStats::h264F2Packets>)
  SELVANE_ENTRY(STREAM_STATE_CHANGED_EVENT_URI_HANDLER,
                event<stream_state_changed_event_packet, stream_state>)
  SELVANE_ENTRY(USER_AUDIO_INFO_UPDATE_HANDLER, event<user_audio_info_update_packet, audio_info>)
  SELVANE_ENTRY(USER_VIDEO_INFO_UPDATE_HANDLER, event<user_video_info_update_packet, video_info>)
  SELVANE_ENTRY(JPG_FILE_URI_HANDLER, event<jpg_file, jpg_f, &PacketStats::jpgFiles>)
  SELVANE_ENTRY(RECORDER_WARNING_URI_HANDLER, event<recorder_warning, warning>)

#undef SELVANE_ENTRY
};

#define SELVANE_URI_NAMES(X)                                                                   \
  X(DEFAULT_URI_HANDLER)                                                                       \
  X(LEAVE_URI_HANDLER)                                                                         \
  X(USER_JOINED_URI_HANDLER)                                                                   \
  X(USER_DROPPED_URI_HANDLER)                                                                  \
  X(PCM_FRAME_URI_HANDLER)                                                                     \
  X(YUV_FRAME_URI_HANDLER)                                                                     \
  X(RECORDER_ERROR_URI_HANDLER)                                                                \
  X(RECORDER_ERROR3_URI_HANDLER)                                                               \
  X(H264_FRAME_URI_HANDLER)                                                                    \
  X(AAC_FRAME_URI_HANDLER)                                                                     \
  X(YUV_FRAME2_URI_HANDLER)                                                                    \
  X(H264_FRAME2_URI_HANDLER)                                                                   \
  X(JPG_FRAME_URI_HANDLER)                                                                     \
  X(SET_PARAMETERS_URI_HANDLER)                                                                \
  X(SET_VIDEO_MIXING_LAYOUT_URI_HANDLER)                                                       \
  X(USER_JOIN_CONFIRM_HANDLER)                                                                 \
  X(USER_DROP_CONFIRM_HANDLER)                                                                 \
  X(MEDIA_FRAME_CONFIRM_HANDLER)                                                               \
  X(AUDIO_FRAME_CONFIRM_HANDLER)                                                               \
  X(VIDEO_FRAME_CONFIRM_HANDLER)                                                               \
  X(START_SERVICE_HANDLER)                                                                     \
  X(STOP_SERVICE_HANDLER)                                                                      \
  X(ACTIVE_SPEAKER_URL_HANDLER)                                                                \
  X(SET_USER_BACKGROUND_HANDLER)                                                               \
  X(SET_LOG_LEVEL_HANDLER)                                                                     \
  X(LOG_ENABLE_ALL_MODULES_HANDLER)                                                            \
  X(LOG_ENABLE_MODULE_HANDLER)                                                                 \
  X(JOIN_CHANNEL_SUCCESS_HANDLER)                                                              \
  X(AUDIO_VOLUME_INDICATION_HANDLER)                                                           \
  X(FIRST_VIDEO_DECODED_URI_HANDLER)                                                           \
  X(FIRST_AUDIO_FRAME_URI_HANDLER)                                                             \
  X(RECEIVING_STREAM_STATUS_CHANGED_URI_HANDLER)                                               \
  X(CONNECTION_LOST_URI_HANDLER)                                                               \
  X(CONNECTION_INTERRUPTED_URI_HANDLER)                                                        \
  X(UPDATE_SUBSCRIBE_UIDS_URI_HANDLER)                                                         \
  X(USER_EVENT_URI_HANDLER)                                                                    \
  X(UPDATE_WATERMARK_CONFIG_URI_HANDLER)                                                       \
  X(REJOIN_CHANNEL_SUCCESS_URI_HANDLER)                                                        \
  X(CLIENT_ROLE_CHANGED_URI_HANDLER)                                                           \
  X(CONNECTION_STATE_CHANGED_URI_HANDLER)                                                      \
  X(TOKEN_PRIVILEGE_WILL_EXPIRE_URI_HANDLER)                                                   \
  X(REQUEST_TOKEN_URI_HANDLER)                                                                 \
  X(REMOTE_VIDEO_STATE_CHANGED_URI_HANDLER)                                                    \
  X(LASTMILE_QUALITY_URI_HANDLER)                                                              \
  X(NETWORK_QUALITY_URI_HANDLER)                                                               \
  X(RECORDING_STATS_HANDLER)                                                                   \
  X(REMOTE_VIDEO_STATS_URI_HANDLER)                                                            \
  X(REMOTE_AUDIO_STATS_URI_HANDLER)                                                            \
  X(LOCAL_USER_REGISTERED_URI_HANDLER)                                                         \
  X(USER_INFO_UPDATE_URI_HANDLER)                                                              \
  X(H265_FRAME_URI_HANDLER)                                                                    \
  X(STREAM_STATE_CHANGED_EVENT_URI_HANDLER)                                                    \
  X(USER_AUDIO_INFO_UPDATE_HANDLER)                                                            \
  X(USER_VIDEO_INFO_UPDATE_HANDLER)                                                            \
  X(JPG_FILE_URI_HANDLER)                                                                       \
  X(RECORDER_WARNING_URI_HANDLER)

#define SELVANE_DECODE_ENTRY(NAME) static_cast<Selvane::UriHandler>(&Selvane::UriHandlers::NAME),
#define SELVANE_RECORD_ENTRY(NAME) \
  static_cast<Selvane::UriFrameHandler>(&Selvane::UriHandlers::NAME),

const Selvane::UriHandler Selvane::UriHandlerMap_[MAX_MESSAGE_URI] = {
    SELVANE_URI_NAMES(SELVANE_DECODE_ENTRY)};
const Selvane::UriFrameHandler Selvane::UriFrameHandlerMap_[MAX_MESSAGE_URI] = {
    SELVANE_URI_NAMES(SELVANE_RECORD_ENTRY)};

#undef SELVANE_DECODE_ENTRY
#undef SELVANE_RECORD_ENTRY
#undef SELVANE_URI_NAMES

bool Selvane::on_receive_packet(base::unpacker& u, uint16_t uri) {
  if (uri == DEFAULT_MESSAGE_URI || uri >= MAX_MESSAGE_URI) return false;
  UriHandler handler = UriHandlerMap_[uri];
  if (handler == nullptr) {
    TAVRO_LOG(ref_cfg_mgr_, base::ERROR_LOG, base::TAVRO_LOG_MODULE_IPC,
              "uri msg:%d handler is NULL", static_cast<int>(uri));
    return true;
  }
  // A short or malformed frame must not take down the process (in the
  // library that would be the customer's program): drop it here.
  try {
    handler(u, uri, this);
  } catch (const std::exception& e) {
    TAVRO_LOG(ref_cfg_mgr_, base::ERROR_LOG, base::TAVRO_LOG_MODULE_IPC,
              "uri msg:%d dropped, frame of %u bytes does not decode: %s", static_cast<int>(uri),
              u.length(), e.what());
  } catch (...) {
    TAVRO_LOG(ref_cfg_mgr_, base::ERROR_LOG, base::TAVRO_LOG_MODULE_IPC,
              "uri msg:%d dropped, its handler failed", static_cast<int>(uri));
  }
  return true;
}

bool Selvane::on_receive_packet(const base::packet& p, uint16_t uri) {
  if (uri == DEFAULT_MESSAGE_URI || uri >= MAX_MESSAGE_URI) return false;
  UriFrameHandler handler = UriFrameHandlerMap_[uri];
  if (handler == nullptr) {
    TAVRO_LOG(ref_cfg_mgr_, base::ERROR_LOG, base::TAVRO_LOG_MODULE_IPC,
              "uri msg:%d handler is NULL", static_cast<int>(uri));
    return true;
  }
  try {
    handler(p, this);
  } catch (const std::exception& e) {
    TAVRO_LOG(ref_cfg_mgr_, base::ERROR_LOG, base::TAVRO_LOG_MODULE_IPC,
              "uri msg:%d dropped, its handler failed: %s", static_cast<int>(uri), e.what());
  } catch (...) {
    TAVRO_LOG(ref_cfg_mgr_, base::ERROR_LOG, base::TAVRO_LOG_MODULE_IPC,
              "uri msg:%d dropped, its handler failed", static_cast<int>(uri));
  }
  return true;
}

}  // namespace protocol
}  // namespace tavro
