#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chat_engine/audio_delay_profile.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace tavro {
namespace media {
namespace {

struct DelayCase {
  const char* name;
  const char* settings;  // set before the choice
  int model;
  int expected;
};

TEST(DeviceDelayProfile, ChoosesAndStoresTheOffset) {
  const DelayCase cases[] = {
      {"model 1 with OpenSL", R"({"che.audio.opensl": true})", 1, 124},
      {"model 1 without OpenSL", R"({"che.audio.opensl": false})", 1, 80},
      {"model 2 without OpenSL", "{}", 2, 188},
      {"single-value row ignores the path", R"({"che.audio.opensl": true})", 4, 192},
      {"model 11 with OpenSL", R"({"che.audio.opensl": true})", 11, 400},
      {"model 3006", "{}", 3006, 48},
      {"explicit OpenSL offset wins over the row",
       R"({"che.audio.opensl": true, "che.audio.aec_delay_offset_opensl": 90})", 1, 90},
      {"unknown model keeps the configured offset", R"({"che.audio.aec_delay_offset": 33})", 5,
       33},
      {"unknown model with nothing configured", "{}", 5, 0},
  };
  for (const DelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    base::ConfigEngine registry;
    MediaEngineParameterCollection collection(&registry);
    registry.onSetParameters(nullptr, c.settings, false, false, std::string());
    EXPECT_EQ(chooseDeviceDelayOffset(collection, c.model), c.expected);
    int stored = -1;
    ASSERT_TRUE(collection.readInt("che.audio.aec_delay_offset", &stored));
    EXPECT_EQ(stored, c.expected);
  }
}

}  // namespace
}  // namespace media
}  // namespace tavro
