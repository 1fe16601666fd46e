#include "core_service/startup_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "core_service/codec/AVData.h"

namespace {

using namespace tavro::recording;

TEST(StartupTables, BuiltBeforeMain) {
  EXPECT_TRUE(startup_tables_ready());
  // The codec table is the codec graph's; start-up only builds it.
  EXPECT_EQ(tavro::Corvel2::codecIdOf(3), AV_CODEC_ID_NONE);
  EXPECT_EQ(tavro::Corvel2::codecIdOf(105), AV_CODEC_ID_NONE);
  EXPECT_EQ(tavro::Corvel2::codecIdOf(101), AV_CODEC_ID_AAC);
  EXPECT_EQ(tavro::Corvel2::codecTable().size(), 8u);
}

TEST(StartupTables, CapabilityTablesAreInIdentifierOrder) {
  struct Expect {
    capability_table table;
    size_t size;
    const char* last;
  };
  const Expect expected[] = {
      {channel_profile_names(), 4, "SKAR"},  {audio_codec_names(), 11, "JC1"},
      {video_codec_names(), 5, "H265"},      {video_feature_names(), 3, "HIGHPROFILE"},
      {fec_scheme_names(), 3, "RS"},         {web_interop_names(), 1, "WEBINTEROP"},
  };
  for (const Expect& e : expected) {
    ASSERT_EQ(e.table.size, e.size);
    for (size_t i = 0; i < e.table.size; ++i) EXPECT_EQ(e.table.entries[i].id, i);
    EXPECT_STREQ(e.table.entries[e.size - 1].name, e.last);
  }
  EXPECT_STREQ(audio_codec_names().entries[7].name, "AACLC2ch");
}

TEST(StartupTables, NetworkTestDefaults) {
  ASSERT_EQ(default_echo_server_addresses().size, 4u);
  const port_list echo = default_echo_server_ports();
  ASSERT_EQ(echo.size, 3u);
  EXPECT_EQ(echo.entries[0], 8000);
  EXPECT_EQ(echo.entries[1], 1080);
  EXPECT_EQ(echo.entries[2], 25000);
  ASSERT_EQ(public_domain_test_ports().size, 1u);
  EXPECT_EQ(public_domain_test_ports().entries[0], 80);
}

}  // namespace
