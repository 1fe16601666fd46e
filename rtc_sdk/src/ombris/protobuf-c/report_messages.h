// The report messages this system builds: one maker per instance type, so
// no builder spells the five generated functions, and the report id and
// level of every message sent on its own (a receiver decodes by the id).
#pragma once

#include <array>
#include <cstddef>
#include <list>
#include <memory>

#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/cache_items.pb-c.h"
#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/counter.pb-c.h"
#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/kelda_report_items.pb-c.h"
#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/message.pb-c.h"
#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/quorsdk_report_items.pb-c.h"
#include "rtc_sdk/src/ombris/protobuf-c/protobuf_instance.h"

// X(C type, generated prefix, report id, level). Id 0: travels only inside
// another message, or is no report (the envelope, the cache documents).
// The level is the report service's 0, 10 or 20; where a sender varies it
// (counters 10 or 20, APEvent 0 in a call or 10 stand-alone) the usual one.
#define TAVRO_REPORT_INSTANCE_TYPES(X) \
  X(Io__Tavro__Pb__Message__Message, io__tavro__pb__message__message, 0, 0) \
  X(Io__Tavro__Pb__Counter__Counter, io__tavro__pb__counter__counter, 1, 10) \
  X(Io__Tavro__Pb__Counter__CounterItem, io__tavro__pb__counter__counter_item, 0, 0) \
  X(Io__Tavro__Pb__Cache__CacheDocument, io__tavro__pb__cache__cache_document, 0, 0) \
  X(Io__Tavro__Pb__Cache__ReportCacheDocument, io__tavro__pb__cache__report_cache_document, 0, 0) \
  X(Io__Tavro__Pb__Kelda__MaxVideoPayloadSet, io__tavro__pb__kelda__max_video_payload_set, 135, 20) \
  X(Io__Tavro__Pb__Kelda__VideoInitialOptions, io__tavro__pb__kelda__video_initial_options, 126, 0) \
  X(Io__Tavro__Pb__Kelda__VqcStat, io__tavro__pb__kelda__vqc_stat, 127, 0) \
  X(Io__Tavro__Pb__Kelda__SwitchVideoStream, io__tavro__pb__kelda__switch_video_stream, 132, 10) \
  X(Io__Tavro__Pb__Kelda__SendVideoPaced, io__tavro__pb__kelda__send_video_paced, 124, 10) \
  X(Io__Tavro__Pb__Kelda__AppSetVideoStartBitRate, io__tavro__pb__kelda__app_set_video_start_bit_rate, 123, 10) \
  X(Io__Tavro__Pb__Kelda__AppSetMinPlayoutDelay, io__tavro__pb__kelda__app_set_min_playout_delay, 122, 10) \
  X(Io__Tavro__Pb__Kelda__VideoBandwidthAggressiveLevel, io__tavro__pb__kelda__video_bandwidth_aggressive_level, 121, 10) \
  X(Io__Tavro__Pb__Kelda__CameraInfo, io__tavro__pb__kelda__camera_info, 134, 0) \
  X(Io__Tavro__Pb__Kelda__CameraInfoItem, io__tavro__pb__kelda__camera_info_item, 0, 0) \
  X(Io__Tavro__Pb__Kelda__DeviceStatChange, io__tavro__pb__kelda__device_stat_change, 133, 10) \
  X(Io__Tavro__Pb__Kelda__LocalFallbackStatus, io__tavro__pb__kelda__local_fallback_status, 152, 10) \
  X(Io__Tavro__Pb__Kelda__RemoteFallbackStatus, io__tavro__pb__kelda__remote_fallback_status, 153, 10) \
  X(Io__Tavro__Pb__Kelda__Session, io__tavro__pb__kelda__session, 3, 0) \
  X(Io__Tavro__Pb__Kelda__Quit, io__tavro__pb__kelda__quit, 4, 0) \
  X(Io__Tavro__Pb__Kelda__ReportStats, io__tavro__pb__kelda__report_stats, 145, 0) \
  X(Io__Tavro__Pb__Kelda__TimeConsumption, io__tavro__pb__kelda__time_consumption, 130, 0) \
  X(Io__Tavro__Pb__Kelda__RenewToken, io__tavro__pb__kelda__renew_token, 23, 10) \
  X(Io__Tavro__Pb__Kelda__RenewTokenRes, io__tavro__pb__kelda__renew_token_res, 24, 10) \
  X(Io__Tavro__Pb__Kelda__PPrivilegeWillExpire, io__tavro__pb__kelda__pprivilege_will_expire, 151, 0) \
  X(Io__Tavro__Pb__Kelda__PrivilegeExpireInfo, io__tavro__pb__kelda__privilege_expire_info, 0, 0) \
  X(Io__Tavro__Pb__Kelda__Zezi, io__tavro__pb__kelda__zezi, 5, 0) \
  X(Io__Tavro__Pb__Kelda__Vur, io__tavro__pb__kelda__vur, 6, 0) \
  X(Io__Tavro__Pb__Kelda__FirstJoinVurSuccess, io__tavro__pb__kelda__first_join_vur_success, 194, 0) \
  X(Io__Tavro__Pb__Kelda__APEvent, io__tavro__pb__kelda__apevent, 144, 0) \
  X(Io__Tavro__Pb__Kelda__APWorkerEvent, io__tavro__pb__kelda__apworker_event, 160, 0) \
  X(Io__Tavro__Pb__Kelda__DnsParserInfo, io__tavro__pb__kelda__dns_parser_info, 129, 0) \
  X(Io__Tavro__Pb__Kelda__ConnectionStateChange, io__tavro__pb__kelda__connection_state_change, 131, 0) \
  X(Io__Tavro__Pb__Kelda__NetworkInformation, io__tavro__pb__kelda__network_information, 128, 10) \
  X(Io__Tavro__Pb__Kelda__CustomizedData, io__tavro__pb__kelda__customized_data, 159, 10) \
  X(Io__Tavro__Pb__Kelda__CommonIndex, io__tavro__pb__kelda__common_index, 0, 0) \
  X(Io__Tavro__Pb__Kelda__LogUploadStart, io__tavro__pb__kelda__log_upload_start, 192, 0) \
  X(Io__Tavro__Pb__Kelda__LogUploadEnd, io__tavro__pb__kelda__log_upload_end, 193, 0) \
  X(Io__Tavro__Pb__Kelda__ApiExec, io__tavro__pb__kelda__api_exec, 154, 10) \
  X(Io__Tavro__Pb__Kelda__ABTest, io__tavro__pb__kelda__abtest, 125, 10) \
  X(Io__Tavro__Pb__Kelda__Error, io__tavro__pb__kelda__error, 142, 10) \
  X(Io__Tavro__Pb__Kelda__Rating, io__tavro__pb__kelda__rating, 118, 20) \
  X(Io__Tavro__Pb__Kelda__FirstAudioPacketSent, io__tavro__pb__kelda__first_audio_packet_sent, 7, 10) \
  X(Io__Tavro__Pb__Kelda__FirstAudioPacketReceived, io__tavro__pb__kelda__first_audio_packet_received, 8, 10) \
  X(Io__Tavro__Pb__Kelda__FirstVideoPacketSent, io__tavro__pb__kelda__first_video_packet_sent, 12, 10) \
  X(Io__Tavro__Pb__Kelda__FirstVideoPacketReceived, io__tavro__pb__kelda__first_video_packet_received, 13, 10) \
  X(Io__Tavro__Pb__Kelda__ViLocalFrame, io__tavro__pb__kelda__vi_local_frame, 116, 10) \
  X(Io__Tavro__Pb__Kelda__ViRemoteFrame, io__tavro__pb__kelda__vi_remote_frame, 117, 10) \
  X(Io__Tavro__Pb__Kelda__FirstVideoFrameDecoded, io__tavro__pb__kelda__first_video_frame_decoded, 136, 10) \
  X(Io__Tavro__Pb__Kelda__FirstVideoFrameDrawed, io__tavro__pb__kelda__first_video_frame_drawed, 137, 10) \
  X(Io__Tavro__Pb__Kelda__FirstDataPacketSent, io__tavro__pb__kelda__first_data_packet_sent, 140, 10) \
  X(Io__Tavro__Pb__Kelda__FirstDataPacketReceived, io__tavro__pb__kelda__first_data_packet_received, 141, 10) \
  X(Io__Tavro__Pb__Kelda__AudioSendingStopped, io__tavro__pb__kelda__audio_sending_stopped, 9, 10) \
  X(Io__Tavro__Pb__Kelda__AudioDisabled, io__tavro__pb__kelda__audio_disabled, 10, 10) \
  X(Io__Tavro__Pb__Kelda__AudioEnabled, io__tavro__pb__kelda__audio_enabled, 11, 10) \
  X(Io__Tavro__Pb__Kelda__VideoSendingStopped, io__tavro__pb__kelda__video_sending_stopped, 14, 10) \
  X(Io__Tavro__Pb__Kelda__VideoDisabled, io__tavro__pb__kelda__video_disabled, 15, 10) \
  X(Io__Tavro__Pb__Kelda__VideoEnabled, io__tavro__pb__kelda__video_enabled, 16, 10) \
  X(Io__Tavro__Pb__Kelda__ACodec, io__tavro__pb__kelda__acodec, 119, 10) \
  X(Io__Tavro__Pb__Kelda__VideoStreamSelected, io__tavro__pb__kelda__video_stream_selected, 138, 10) \
  X(Io__Tavro__Pb__Kelda__VideoStreamChangeRequest, io__tavro__pb__kelda__video_stream_change_request, 139, 10) \
  X(Io__Tavro__Pb__Kelda__PeerOnlineStatus, io__tavro__pb__kelda__peer_online_status, 17, 10) \
  X(Io__Tavro__Pb__Kelda__PeerOfflineStatus, io__tavro__pb__kelda__peer_offline_status, 18, 10) \
  X(Io__Tavro__Pb__Kelda__AudioMutePeerStatus, io__tavro__pb__kelda__audio_mute_peer_status, 19, 10) \
  X(Io__Tavro__Pb__Kelda__VideoMutePeerStatus, io__tavro__pb__kelda__video_mute_peer_status, 20, 10) \
  X(Io__Tavro__Pb__Kelda__AudioMuteAllStatus, io__tavro__pb__kelda__audio_mute_all_status, 21, 10) \
  X(Io__Tavro__Pb__Kelda__VideoMuteAllStatus, io__tavro__pb__kelda__video_mute_all_status, 22, 10) \
  X(Io__Tavro__Pb__Kelda__DefaultPeerStatus, io__tavro__pb__kelda__default_peer_status, 143, 10) \
  X(Io__Tavro__Pb__Kelda__Peer, io__tavro__pb__kelda__peer, 120, 10) \
  X(Io__Tavro__Pb__Kelda__P2pStunLoginSuccess, io__tavro__pb__kelda__p2p_stun_login_success, 94, 10) \
  X(Io__Tavro__Pb__Kelda__P2pStunLoginFailed, io__tavro__pb__kelda__p2p_stun_login_failed, 95, 10) \
  X(Io__Tavro__Pb__Kelda__P2pPeerTryTouch, io__tavro__pb__kelda__p2p_peer_try_touch, 96, 10) \
  X(Io__Tavro__Pb__Kelda__P2pPeerConnected, io__tavro__pb__kelda__p2p_peer_connected, 97, 10) \
  X(Io__Tavro__Pb__Kelda__P2pPeerDisconnected, io__tavro__pb__kelda__p2p_peer_disconnected, 98, 10) \
  X(Io__Tavro__Pb__Kelda__P2pStart, io__tavro__pb__kelda__p2p_start, 99, 10) \
  X(Io__Tavro__Pb__Kelda__P2pStop, io__tavro__pb__kelda__p2p_stop, 100, 10) \
  X(Io__Tavro__Pb__Kelda__P2PPenetration, io__tavro__pb__kelda__p2_ppenetration, 157, 10) \
  X(Io__Tavro__Pb__Kelda__NetworkTestReport, io__tavro__pb__kelda__network_test_report, 158, 10) \
  X(Io__Tavro__Pb__Kelda__RecordingJoin, io__tavro__pb__kelda__recording_join, 149, 0) \
  X(Io__Tavro__Pb__Kelda__RecordingMixModeProperty, io__tavro__pb__kelda__recording_mix_mode_property, 0, 0) \
  X(Io__Tavro__Pb__Kelda__RecordingJoinRes15Fields, io__tavro__pb__kelda__recording_join_res15_fields, 0, 0) \
  X(Io__Tavro__Pb__Kelda__RecordingLeave, io__tavro__pb__kelda__recording_leave, 150, 0) \
  X(Io__Tavro__Pb__Kelda__RecordingLeaveRes5Fields, io__tavro__pb__kelda__recording_leave_res5_fields, 0, 0) \
  X(Io__Tavro__Pb__Quorsdk__CommonIndex, io__tavro__pb__quorsdk__common_index, 0, 0) \
  X(Io__Tavro__Pb__Quorsdk__Session, io__tavro__pb__quorsdk__session, 167, 0) \
  X(Io__Tavro__Pb__Quorsdk__ApEvent, io__tavro__pb__quorsdk__ap_event, 168, 0) \
  X(Io__Tavro__Pb__Quorsdk__Link, io__tavro__pb__quorsdk__link, 169, 0) \
  X(Io__Tavro__Pb__Quorsdk__Logout, io__tavro__pb__quorsdk__logout, 170, 0) \
  X(Io__Tavro__Pb__Quorsdk__TxMessage, io__tavro__pb__quorsdk__tx_message, 171, 20) \
  X(Io__Tavro__Pb__Quorsdk__RxMessage, io__tavro__pb__quorsdk__rx_message, 172, 20) \
  X(Io__Tavro__Pb__Quorsdk__TxMessageRes, io__tavro__pb__quorsdk__tx_message_res, 175, 20)

namespace tavro {
namespace base {

// Declared only: a type without a maker cannot be built.
template <class T>
struct ProtobufMaker;

#define TAVRO_PROTOBUF_MAKER(Type, prefix, id, level)                              \
  template <>                                                                      \
  struct ProtobufMaker<Type> {                                                     \
    static constexpr int kReportId = id;                                           \
    static constexpr int kLevel = level;                                           \
    static constexpr const ProtobufCMessageDescriptor* descriptor() { return &prefix##__descriptor; } \
    static constexpr auto init = &prefix##__init;                                  \
    static constexpr auto get_packed_size = &prefix##__get_packed_size;            \
    static constexpr auto pack = &prefix##__pack;                                  \
    static constexpr auto unpack = &prefix##__unpack;                              \
    static constexpr auto free_unpacked = &prefix##__free_unpacked;                \
  };
TAVRO_REPORT_INSTANCE_TYPES(TAVRO_PROTOBUF_MAKER)
#undef TAVRO_PROTOBUF_MAKER

// A local instance or a member (built in place: instances never move).
template <class T>
ProtobufInstance<T> makeProtobufInstance() {
  using M = ProtobufMaker<T>;
  return ProtobufInstance<T>(M::init, M::get_packed_size, M::pack, M::unpack, M::free_unpacked);
}

// For an instance sent later than it is built.
template <class T>
std::shared_ptr<ProtobufInstance<T>> makeSharedProtobufInstance() {
  using M = ProtobufMaker<T>;
  return std::make_shared<ProtobufInstance<T>>(M::init, M::get_packed_size, M::pack, M::unpack, M::free_unpacked);
}

// One more repeated child at the end of its list.
template <class T>
ProtobufInstance<T>& emplaceProtobufInstance(std::list<ProtobufInstance<T>>& list) {
  using M = ProtobufMaker<T>;
  return list.emplace_back(M::init, M::get_packed_size, M::pack, M::unpack, M::free_unpacked);
}

struct ReportMessageInfo {
  int id = 0;
  int level = 0;
  const ProtobufCMessageDescriptor* descriptor = nullptr;
};

namespace detail {
#define TAVRO_REPORT_ROW(Type, prefix, id, level) ReportMessageInfo{id, level, &prefix##__descriptor},
inline constexpr ReportMessageInfo kInstanceRows[] = {TAVRO_REPORT_INSTANCE_TYPES(TAVRO_REPORT_ROW)};
#undef TAVRO_REPORT_ROW

constexpr size_t countSentRows() {
  size_t n = 0;
  for (const auto& r : kInstanceRows) n += r.id > 0 ? 1 : 0;
  return n;
}

constexpr std::array<ReportMessageInfo, countSentRows()> sentRows() {
  std::array<ReportMessageInfo, countSentRows()> rows{};
  size_t k = 0;
  for (const auto& r : kInstanceRows) {
    if (r.id > 0) rows[k++] = r;
  }
  return rows;
}
}  // namespace detail

// Every message sent on its own: report id, level, descriptor.
inline constexpr auto kReportMessages = detail::sentRows();

// The row of a report id; null for an id no message carries.
constexpr const ReportMessageInfo* findReportMessage(int id) {
  for (const auto& r : kReportMessages) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

}  // namespace base
}  // namespace tavro
