#include "rtc_sdk/src/call/call_parameter_collection.h"

namespace tavro {
namespace rtc {

const char* const kDefaultCloudProxyHost = "";

CallParameterCollection::Audio::Audio(Engine& e)
    : muteMe(&e, "rtc.audio.mute_me", false),
      mutePeers(&e, "rtc.audio.mute_peers", false),
      setDefaultMutePeers(&e, "rtc.audio.set_default_mute_peers", false),
      mutePeer(&e, "rtc.audio.mute_peer"),
      enabled(&e, "rtc.audio.enabled", true),
      paused(&e, "rtc.audio.paused", false),
      codec(&e, "rtc.audio.codec", ""),
      dtx(&e, "rtc.audio.dtx", 0),
      framesPerPacket(&e, "rtc.audio.frames_per_packet", -1),
      interleavesPerPacket(&e, "rtc.audio.interleaves_per_packet", -1),
      highQualityMode(&e, "rtc.audio.high.quality.mode", false),
      networkOptimized(&e, "rtc.audio.network_optimized", false),
      instantJoinOptimized(&e, "rtc.audio.instant_join_optimized", false),
      startCall(&e, "rtc.audio.start_call", false) {
  enabled.setRefuseUnchanged(true);
  paused.setRefuseUnchanged(true);
}

CallParameterCollection::Video::Video(Engine& e)
    : muteMe(&e, "rtc.video.mute_me", false),
      mutePeers(&e, "rtc.video.mute_peers", false),
      setDefaultMutePeers(&e, "rtc.video.set_default_mute_peers", false),
      mutePeer(&e, "rtc.video.mute_peer"),
      setRemoteVideoStream(&e, "rtc.video.set_remote_video_stream"),
      setRemoteDefaultVideoStreamType(&e, "rtc.video.set_remote_default_video_stream_type", 0),
      capture(&e, "rtc.video.capture", true),
      enabled(&e, "rtc.video.enabled", false),
      preview(&e, "rtc.video.preview", false),
      audiencePreview(&e, "rtc.video.audience_preview", false),
      localMirrored(&e, "rtc.video.local_mirrored", true),
      bitrateLimit(&e, "rtc.video.bitrate_limit", -1),
      profile(&e, "rtc.video.profile", 30, false),
      engineProfile(&e, "rtc.video.engine_profile", 30, false),
      codec(&e, "rtc.video.codec", ""),
      preferFrameRate(&e, "rtc.video.prefer_frame_rate", false),
      webH264InteropEnable(&e, "rtc.video.web_h264_interop_enable", false),
      customProfile(&e, "rtc.video.custom_profile"),
      recordingScene(&e, "rtc.video.recordingScene", false) {}

CallParameterCollection::Network::Network(Engine& e)
    : connectionLostPeriod(&e, "rtc.connection_lost_period", 10000),
      peerOfflinePeriod(&e, "rtc.peer.offline_period", 20000),
      connectionTimeoutPeriod(&e, "rtc.connection_timeout_period", 1200000),
      vurTimeoutPeriod(&e, "rtc.vur_timeout_period", 4000),
      echoTestInterval(&e, "rtc.echo_test_interval", 10),
      channelMode(&e, "rtc.channel_mode", 3),
      apPort(&e, "rtc.ap_port", 0),
      zeziPort(&e, "rtc.zezi_port", 0),
      vurPort(&e, "rtc.vur_port", 4001),
      stunPort(&e, "rtc.stun_port", 7000),
      voetPort(&e, "rtc.voet_port", 0),
      userAccountServerPort(&e, "rtc.user_account_server_port", 0),
      lastmileTest(&e, "rtc.lastmile_test", false),
      apList(&e, "rtc.ap_list"),
      zeziList(&e, "rtc.zezi_list"),
      vurList(&e, "rtc.vur_list"),
      iceList(&e, "rtc.ice_list"),
      stunList(&e, "rtc.stun_list"),
      voetList(&e, "rtc.voet_list"),
      reportServer(&e, "rtc.report_server", "", 0),
      userAccountServerList(&e, "rtc.user_account_server_list"),
      workManagerAccountList(&e, "rtc.work_manager_account_list"),
      workManagerAddrList(&e, "rtc.work_manager_addr_list"),
      renewToken(&e, "rtc.renew_token"),
      netob(&e, "rtc.netob"),
      iceList2(&e, "rtc.ice_list2"),
      resend(&e, "rtc.resend", true),
      udpPortRange(&e, "rtc.udp_port_range", -1, -1),
      proxyServer(&e, "rtc.proxy_server", 1, kDefaultCloudProxyHost, 0),
      enableProxy(&e, "rtc.enable_proxy", false),
      activeVurList(&e, "rtc.active_vur_list", ""),
      joinedVur(&e, "rtc.joined.vur", ""),
      localPublishFallbackOption(&e, "rtc.local_publish_fallback_option", 0),
      remoteSubscribeFallbackOption(&e, "rtc.remote_subscribe_fallback_option", 1),
      offlineUploadServerPath(&e, "rtc.offline_upload_server_path", "", "", 80),
      onlineUploadServerPath(&e, "rtc.online_upload_server_path", "", "", 80),
      reportType(&e, "rtc.report_type", 0),
      maxBroadcastCount(&e, "rtc.max_broadcast_count", 1024),
      maxNetobCount(&e, "rtc.max_netob_count", 5),
      publicDomainList(&e, "rtc.public_domain_list"),
      voetPortList(&e, "rtc.voet_port_list"),
      pingInterval(&e, "rtc.ping_interval", 1000),
      pingGateway(&e, "rtc.ping_gateway", true),
      lastmileTicket(&e, "rtc.lastmile_ticket", "WGUC8") {}

CallParameterCollection::Misc::Misc(Engine& e)
    : audioQualityIndication(&e, "rtc.audio_quality_indication", true),
      transportQualityIndication(&e, "rtc.transport_quality_indication", false),
      compatibleMode(&e, "rtc.compatible_mode", true),
      clientType(&e, "rtc.client_type", 1),
      reportLevel(&e, "rtc.report_level", 20),
      channelProfile(&e, "rtc.channel_profile", 1),
      allowCommunicationFallback(&e, "rtc.allow_communication_fallback", true),
      userSetChannelProfile(&e, "rtc.user_set_channel_profile", 0),
      clientRole(&e, "rtc.client_role", 2),
      dualStreamMode(&e, "rtc.dual_stream_mode", false),
      encryptionMasterKey(&e, "rtc.encryption.master_key", ""),
      encryptionMode(&e, "rtc.encryption.mode", "aes-128-xts"),
      minPlayoutDelay(&e, "rtc.min_playout_delay", -1),
      maxPlayoutDelay(&e, "rtc.max_playout_delay", -1),
      forceUnifiedCommunicationMode(&e, "rtc.force_unified_communication_mode", false),
      tryP2pOnlyOnce(&e, "rtc.try_p2p_only_once", true),
      applyDefaultConfig(&e, "rtc.apply_default_config", true),
      cacheConfig(&e, "rtc.cache_config", true),
      testConfigService(&e, "rtc.test_config_service"),
      uploadLogRequest(&e, "rtc.upload_log_request", ""),
      enableApiTracer(&e, "rtc.enable_api_tracer", true),
      recordingConfig(&e, "rtc.recording.config", -1),
      audioFec(&e, "rtc.audio_fec", 0, 0),
      capabilities(&e, "rtc.capabilities"),
      extensionList(&e, "rtc.extension_list"),
      preferIpv6(&e, "rtc.prefer_ipv6", false),
      reportCustomizedData(&e, "rtc.report_customized_data") {}

}  // namespace rtc
}  // namespace tavro
