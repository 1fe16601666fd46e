#include "chat_engine/audio_delay_profile.h"

#include "chat_engine/parameters/media_engine_parameter_collection.h"

namespace tavro {
namespace media {

namespace {

struct DelayRow {
  int modelId;
  int withOpensl;
  int withoutOpensl;  // same as withOpensl for single-value rows
};

// The rows known for the platforms this build targets; other models keep the
// configured offset.
constexpr DelayRow kRows[] = {
    {1, 124, 80},   {2, 128, 188},  {4, 192, 192},  {6, 280, 210},   {7, 280, 210},
    {11, 400, 260}, {22, 180, 180}, {30, 64, 64},   {31, 180, 180},  {127, 180, 180},
    {990, 182, 182}, {3001, 140, 140}, {3003, 48, 48}, {3006, 48, 48},
};

}  // namespace

bool deviceModelDelay(int modelId, bool opensl, int* delayMs) {
  for (const DelayRow& r : kRows) {
    if (r.modelId != modelId) continue;
    *delayMs = opensl ? r.withOpensl : r.withoutOpensl;
    return true;
  }
  return false;
}

int chooseDeviceDelayOffset(MediaEngineParameterCollection& collection, int modelId) {
  bool opensl = false;
  if (!collection.readBool("che.audio.opensl", &opensl)) opensl = false;
  int delay = 0;
  int fixed = 0;
  if (collection.readInt("che.audio.aec_delay_offset_opensl", &fixed) && fixed != 0) {
    delay = fixed;
  } else if (!deviceModelDelay(modelId, opensl, &delay)) {
    if (!collection.readInt("che.audio.aec_delay_offset", &delay)) delay = 0;
  }
  collection.writeInt("che.audio.aec_delay_offset", delay);
  return delay;
}

}  // namespace media
}  // namespace tavro
