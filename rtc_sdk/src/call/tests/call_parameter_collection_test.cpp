#include "rtc_sdk/src/call/call_parameter_collection.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using tavro::base::ConfigEngine;
using tavro::commons::cjson::JsonWrapper;
using tavro::rtc::CallParameterCollection;

// Records the keys offered to the registry's default handler.
class RecordingDefault : public tavro::base::ParameterBase {
 public:
  int onSetParameter(const std::string& key, cJSON* const&) override {
    keys.push_back(key);
    return tavro::base::kParamNotHandled;
  }
  int onGetParameter(const std::string&, const char*, JsonWrapper&) override { return -2; }
  std::vector<std::string> keys;
};

class CallParameterCollectionTest : public ::testing::Test {
 protected:
  // Compact JSON answer of one key, or "absent".
  std::string get(const char* key) {
    JsonWrapper answer;
    engine_.onGetParameters(std::string("[\"") + key + "\"]", answer);
    cJSON* node = answer.findNode(key);
    if (!node) return "absent";
    if (cJSON_IsString(node)) return std::string("\"") + node->valuestring + "\"";
    return JsonWrapper(node, false).toString();
  }
  int set(const std::string& text) { return engine_.onSetParameters(nullptr, text, false, true, ""); }

  ConfigEngine engine_;
  CallParameterCollection params_{engine_};
};

// Every key of the four groups with its default as the registry answers it.
TEST_F(CallParameterCollectionTest, FreshCollectionAnswersEveryKeyWithItsDefault) {
  struct Row {
    const char* key;
    const char* json;
  } rows[] = {
      // Audio
      {"rtc.audio.mute_me", "false"}, {"rtc.audio.mute_peers", "false"},
      {"rtc.audio.set_default_mute_peers", "false"}, {"rtc.audio.mute_peer", "absent"},
      {"rtc.audio.enabled", "true"}, {"rtc.audio.paused", "false"}, {"rtc.audio.codec", "\"\""},
      {"rtc.audio.dtx", "0"}, {"rtc.audio.frames_per_packet", "-1"},
      {"rtc.audio.interleaves_per_packet", "-1"}, {"rtc.audio.high.quality.mode", "false"},
      {"rtc.audio.network_optimized", "false"}, {"rtc.audio.instant_join_optimized", "false"},
      {"rtc.audio.start_call", "false"},
      // Video
      {"rtc.video.mute_me", "false"}, {"rtc.video.mute_peers", "false"},
      {"rtc.video.set_default_mute_peers", "false"}, {"rtc.video.mute_peer", "absent"},
      {"rtc.video.set_remote_video_stream", "absent"},
      {"rtc.video.set_remote_default_video_stream_type", "0"}, {"rtc.video.capture", "true"},
      {"rtc.video.enabled", "false"}, {"rtc.video.preview", "false"},
      {"rtc.video.audience_preview", "false"}, {"rtc.video.local_mirrored", "true"},
      {"rtc.video.bitrate_limit", "-1"}, {"rtc.video.profile", "[30,false]"},
      {"rtc.video.engine_profile", "[30,false]"}, {"rtc.video.codec", "\"\""},
      {"rtc.video.prefer_frame_rate", "false"}, {"rtc.video.web_h264_interop_enable", "false"},
      {"rtc.video.custom_profile", "absent"}, {"rtc.video.recordingScene", "false"},
      // Network
      {"rtc.connection_lost_period", "10000"}, {"rtc.peer.offline_period", "20000"},
      {"rtc.connection_timeout_period", "1200000"}, {"rtc.vur_timeout_period", "4000"},
      {"rtc.echo_test_interval", "10"}, {"rtc.channel_mode", "3"}, {"rtc.ap_port", "0"},
      {"rtc.zezi_port", "0"}, {"rtc.vur_port", "4001"}, {"rtc.stun_port", "7000"},
      {"rtc.voet_port", "0"}, {"rtc.user_account_server_port", "0"}, {"rtc.lastmile_test", "false"},
      {"rtc.ap_list", "[]"}, {"rtc.zezi_list", "[]"}, {"rtc.vur_list", "[]"}, {"rtc.ice_list", "[]"},
      {"rtc.stun_list", "[]"}, {"rtc.voet_list", "[]"}, {"rtc.report_server", "[\"\",0]"},
      {"rtc.user_account_server_list", "[]"}, {"rtc.work_manager_account_list", "[]"},
      {"rtc.work_manager_addr_list", "[]"}, {"rtc.renew_token", "absent"}, {"rtc.netob", "absent"},
      {"rtc.ice_list2", "absent"}, {"rtc.resend", "true"}, {"rtc.udp_port_range", "[-1,-1]"},
      {"rtc.proxy_server", "[1,\"\",0]"}, {"rtc.enable_proxy", "false"},
      {"rtc.active_vur_list", "\"\""}, {"rtc.joined.vur", "\"\""},
      {"rtc.local_publish_fallback_option", "0"}, {"rtc.remote_subscribe_fallback_option", "1"},
      {"rtc.offline_upload_server_path", "[\"\",\"\",80]"},
      {"rtc.online_upload_server_path", "[\"\",\"\",80]"}, {"rtc.report_type", "0"},
      {"rtc.max_broadcast_count", "1024"}, {"rtc.max_netob_count", "5"},
      {"rtc.public_domain_list", "[]"}, {"rtc.voet_port_list", "[]"}, {"rtc.ping_interval", "1000"},
      {"rtc.ping_gateway", "true"}, {"rtc.lastmile_ticket", "\"WGUC8\""},
      // Misc
      {"rtc.audio_quality_indication", "true"}, {"rtc.transport_quality_indication", "false"},
      {"rtc.compatible_mode", "true"}, {"rtc.client_type", "1"}, {"rtc.report_level", "20"},
      {"rtc.channel_profile", "1"}, {"rtc.allow_communication_fallback", "true"},
      {"rtc.user_set_channel_profile", "0"}, {"rtc.client_role", "2"},
      {"rtc.dual_stream_mode", "false"}, {"rtc.encryption.master_key", "\"\""},
      {"rtc.encryption.mode", "\"aes-128-xts\""}, {"rtc.min_playout_delay", "-1"},
      {"rtc.max_playout_delay", "-1"}, {"rtc.force_unified_communication_mode", "false"},
      {"rtc.try_p2p_only_once", "true"}, {"rtc.apply_default_config", "true"},
      {"rtc.cache_config", "true"}, {"rtc.test_config_service", "absent"},
      {"rtc.upload_log_request", "\"\""}, {"rtc.enable_api_tracer", "true"},
      {"rtc.recording.config", "-1"}, {"rtc.audio_fec", "[0,0]"}, {"rtc.capabilities", "absent"},
      {"rtc.extension_list", "[]"}, {"rtc.prefer_ipv6", "false"},
      {"rtc.report_customized_data", "absent"},
  };
  std::set<std::string> seen;
  for (const Row& r : rows) {
    EXPECT_TRUE(seen.insert(r.key).second) << "row twice: " << r.key;
    EXPECT_NE(engine_.findHandler(r.key), nullptr) << r.key << " not registered";
    EXPECT_EQ(get(r.key), r.json) << r.key;
  }
  EXPECT_EQ(seen.size(), 104u);
}

TEST_F(CallParameterCollectionTest, UnchangedAudioEnableIsRefusedWithoutNotifying) {
  tavro::base::ParameterHasSlots owner;
  std::vector<bool> seen;
  params_.audio.enabled.connect(&owner, [&](const bool& v) { seen.push_back(v); }, false);
  EXPECT_EQ(set(R"({"rtc.audio.enabled":true})"), -11);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(set(R"({"rtc.audio.enabled":false})"), 0);
  EXPECT_EQ(seen, std::vector<bool>{false});
  EXPECT_EQ(set(R"({"rtc.audio.paused":false})"), -11);
  // Other observer keys notify on every accepted set.
  std::vector<bool> mute;
  params_.audio.muteMe.connect(&owner, [&](const bool& v) { mute.push_back(v); }, false);
  EXPECT_EQ(set(R"({"rtc.audio.mute_me":false})"), 0);
  EXPECT_EQ(mute.size(), 1u);
}

TEST_F(CallParameterCollectionTest, KeysOfTheCollectionNeverReachTheDefaultHandler) {
  RecordingDefault fallback;
  engine_.setDefaultHandler(&fallback);
  EXPECT_EQ(set(R"({"rtc.vur_port":5000})"), 0);
  EXPECT_EQ(set(R"({"rtc.audio.enabled":true})"), -11);
  EXPECT_EQ(set(R"({"rtc.vur_port":"x"})"), -2);
  EXPECT_EQ(set(R"({"rtc.not_a_key":1})"), -4);
  EXPECT_EQ(fallback.keys, std::vector<std::string>{"rtc.not_a_key"});
  EXPECT_EQ(params_.network.vurPort.value(), 5000);
  engine_.setDefaultHandler(nullptr);
}

TEST_F(CallParameterCollectionTest, TypedValuesAndAFilterThatRefusesKeepsTheValue) {
  EXPECT_EQ(set(R"({"rtc.vur_list":["127.0.0.1","127.0.0.2"],"rtc.stun_port":7100})"), 0);
  EXPECT_EQ(params_.network.vurList.values(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(params_.network.stunPort.value(), 7100);
  tavro::base::ParameterHasSlots owner;
  params_.misc.audioFec.connect(&owner, [](int& frames, int& interleave) { return interleave < frames ? 0 : -1; });
  EXPECT_EQ(set(R"({"rtc.audio_fec":[2,2]})"), -1);
  EXPECT_EQ(get("rtc.audio_fec"), "[0,0]");
  EXPECT_EQ(set(R"({"rtc.audio_fec":[2,1]})"), 0);
  EXPECT_EQ(get("rtc.audio_fec"), "[2,1]");
}

TEST_F(CallParameterCollectionTest, GroupsUnregisterTheirKeysWhenDestroyed) {
  ConfigEngine engine;
  { CallParameterCollection params(engine); }
  EXPECT_EQ(engine.findHandler("rtc.audio.mute_me"), nullptr);
  EXPECT_EQ(engine.findHandler("rtc.report_customized_data"), nullptr);
  // A value set before the key exists is applied at registration.
  engine.setParameters(R"({"rtc.vur_port":4100})");
  ASSERT_EQ(engine.onSetParameters(nullptr, std::string(R"({"rtc.vur_port":4100})"), true, true, ""), -20);
  CallParameterCollection params(engine);
  EXPECT_EQ(params.network.vurPort.value(), 4100);
}

}  // namespace
