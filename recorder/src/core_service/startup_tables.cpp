#include "core_service/startup_tables.h"

#include "ITavroService.h"
#include "core_service/codec/AVData.h"

namespace tavro {
namespace recording {
namespace {

constexpr capability_name kChannelProfiles[] = {
    {0, "COMMUNICATION"}, {1, "BROADCASTING"}, {2, "UNIFIED_COMMUNICATION"}, {3, "SKAR"}};
constexpr capability_name kAudioCodecs[] = {
    {0, "L16"},   {1, "G722"},     {2, "OPUS"},  {3, "OPUS2ch"},  {4, "SILK"}, {5, "ZELA"},
    {6, "AACLC"}, {7, "AACLC2ch"}, {8, "HEAAC"}, {9, "HEAAC2ch"}, {10, "JC1"}};
constexpr capability_name kVideoCodecs[] = {
    {0, "EVP"}, {1, "VP8"}, {2, "E264"}, {3, "H264"}, {4, "H265"}};
constexpr capability_name kVideoFeatures[] = {{0, "INTRAREQUEST"}, {1, "FESK"}, {2, "HIGHPROFILE"}};
constexpr capability_name kFecSchemes[] = {{0, "NONE"}, {1, "ULP"}, {2, "RS"}};
constexpr capability_name kWebInterop[] = {{0, "WEBINTEROP"}};

// Documentation-range addresses: a deployment sets its own echo servers.
constexpr const char* kEchoAddresses[] = {"192.0.2.10", "192.0.2.11", "198.51.100.10",
                                          "203.0.113.10"};
constexpr int32_t kEchoPorts[] = {8000, 1080, 25000};
constexpr int32_t kPublicDomainPorts[] = {80};

template <size_t N>
capability_table table_of(const capability_name (&entries)[N]) {
  return capability_table{entries, N};
}


// Runs during static initialisation, before main.
struct startup {
  startup() {
    setTavroSdkExternalSymbolLoader(&get_symbol_address);
    Corvel2::initCodecTable();
    ready = true;
  }
  bool ready = false;
};
const startup g_startup;

}  // namespace

capability_table channel_profile_names() { return table_of(kChannelProfiles); }
capability_table audio_codec_names() { return table_of(kAudioCodecs); }
capability_table video_codec_names() { return table_of(kVideoCodecs); }
capability_table video_feature_names() { return table_of(kVideoFeatures); }
capability_table fec_scheme_names() { return table_of(kFecSchemes); }
capability_table web_interop_names() { return table_of(kWebInterop); }

address_list default_echo_server_addresses() {
  return address_list{kEchoAddresses, sizeof kEchoAddresses / sizeof kEchoAddresses[0]};
}
port_list default_echo_server_ports() {
  return port_list{kEchoPorts, sizeof kEchoPorts / sizeof kEchoPorts[0]};
}
port_list public_domain_test_ports() {
  return port_list{kPublicDomainPorts, sizeof kPublicDomainPorts / sizeof kPublicDomainPorts[0]};
}


bool startup_tables_ready() { return g_startup.ready; }

}  // namespace recording
}  // namespace tavro
