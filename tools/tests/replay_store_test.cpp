// The store of a replaying sender's frames: what goes in comes back, a cut
// or damaged file is refused, and a store is only found again for the very
// stream it was made for.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/replay_store.h"

namespace tavro {
namespace tools {
namespace {

using namespace TavroRTC;  // NOLINT: the codec records

ReplayOutput output(VideoCodecType type, VideoFrameType frame, int32_t stream, size_t bytes, int fragments) {
  ReplayOutput o;
  o.image.width = 640;
  o.image.height = 360;
  o.image.timestamp = 3000u * static_cast<uint32_t>(bytes);
  o.image.render_time_ms = -5;
  o.image.frame_type = frame;
  o.image.complete_frame = true;
  o.image.rotation = 90;
  for (size_t i = 0; i < bytes; ++i) o.bytes.push_back(static_cast<uint8_t>(i * 7 + 1));
  o.image.length = o.image.size = bytes;
  if (type != kVideoCodecUnknown) {
    o.hasInfo = true;
    o.info.codecType = type;
    o.info.uniqueFrameIndex = 41;
    o.info.rewriterValue = 3;
    o.info.vp8.pictureId = 0x7FF0;
    o.info.vp8.tl0PicIdx = 12;
    o.info.vp8.temporalIdx = 1;
    o.info.vp8.layerSync = true;
    o.info.vp8.keyIdx = 2;
    o.info.vp8.simulcastIdx = 1;
    o.info.vp8.pictureIdRPSI = 0x1234567890ull;
  }
  if (fragments > 0) {
    o.hasFragmentation = true;
    o.fragmentation.VerifyAndAllocateFragmentationHeader(static_cast<size_t>(fragments));
    for (int k = 0; k < fragments; ++k) {
      o.fragmentation.fragmentationOffset[k] = static_cast<uint32_t>(k * bytes / fragments);
      o.fragmentation.fragmentationLength[k] = static_cast<uint32_t>(bytes / fragments);
      o.fragmentation.fragmentationTimeDiff[k] = static_cast<uint16_t>(k);
      o.fragmentation.fragmentationPlType[k] = static_cast<uint8_t>(96 + k);
    }
  }
  o.frameNumber = 77;
  o.streamIndex = stream;
  return o;
}

// A key picture of two streams (H.264 with its NAL table), a VP8 delta
// picture and one with no codec record: every optional part once on, once off.
std::vector<ReplayPicture> sample() {
  std::vector<ReplayPicture> pictures(3);
  pictures[0].key = true;
  pictures[0].outputs = {output(kVideoCodecH264, kKeyFrame, 0, 60, 3), output(kVideoCodecH264, kKeyFrame, 1, 20, 1)};
  pictures[1].outputs = {output(kVideoCodecVP8, kDeltaFrame, 0, 9, 0)};
  pictures[2].outputs = {output(kVideoCodecUnknown, kLongTermRefFrame, 0, 1, 0)};
  return pictures;
}

void expect_same(const ReplayOutput& a, const ReplayOutput& b) {
  EXPECT_EQ(a.image.width, b.image.width);
  EXPECT_EQ(a.image.height, b.image.height);
  EXPECT_EQ(a.image.timestamp, b.image.timestamp);
  EXPECT_EQ(a.image.render_time_ms, b.image.render_time_ms);
  EXPECT_EQ(a.image.frame_type, b.image.frame_type);
  EXPECT_EQ(a.image.complete_frame, b.image.complete_frame);
  EXPECT_EQ(a.image.rotation, b.image.rotation);
  EXPECT_EQ(b.image.length, b.bytes.size());
  EXPECT_EQ(a.bytes, b.bytes);
  ASSERT_EQ(a.hasInfo, b.hasInfo);
  if (a.hasInfo) {
    EXPECT_EQ(a.info.codecType, b.info.codecType);
    EXPECT_EQ(a.info.uniqueFrameIndex, b.info.uniqueFrameIndex);
    EXPECT_EQ(a.info.rewriterValue, b.info.rewriterValue);
    EXPECT_EQ(a.info.vp8.pictureId, b.info.vp8.pictureId);
    EXPECT_EQ(a.info.vp8.tl0PicIdx, b.info.vp8.tl0PicIdx);
    EXPECT_EQ(a.info.vp8.temporalIdx, b.info.vp8.temporalIdx);
    EXPECT_EQ(a.info.vp8.layerSync, b.info.vp8.layerSync);
    EXPECT_EQ(a.info.vp8.keyIdx, b.info.vp8.keyIdx);
    EXPECT_EQ(a.info.vp8.simulcastIdx, b.info.vp8.simulcastIdx);
    EXPECT_EQ(a.info.vp8.pictureIdRPSI, b.info.vp8.pictureIdRPSI);
  }
  ASSERT_EQ(a.hasFragmentation, b.hasFragmentation);
  EXPECT_EQ(a.fragmentation.fragmentationVectorSize, b.fragmentation.fragmentationVectorSize);
  EXPECT_EQ(a.fragmentation.fragmentationOffset, b.fragmentation.fragmentationOffset);
  EXPECT_EQ(a.fragmentation.fragmentationLength, b.fragmentation.fragmentationLength);
  EXPECT_EQ(a.fragmentation.fragmentationTimeDiff, b.fragmentation.fragmentationTimeDiff);
  EXPECT_EQ(a.fragmentation.fragmentationPlType, b.fragmentation.fragmentationPlType);
  EXPECT_EQ(a.frameNumber, b.frameNumber);
  EXPECT_EQ(a.streamIndex, b.streamIndex);
}

bool parse(const std::string& bytes, uint64_t key, size_t minPictures, std::vector<ReplayPicture>* out) {
  return ParseReplayStore(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), key, minPictures, out);
}

TEST(ReplayStore, WhatGoesInComesBack) {
  const std::vector<ReplayPicture> in = sample();
  std::vector<ReplayPicture> out;
  ASSERT_TRUE(parse(SerializeReplayStore(7, in), 7, in.size(), &out));
  ASSERT_EQ(out.size(), in.size());
  for (size_t p = 0; p < in.size(); ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(out[p].key, in[p].key);
    ASSERT_EQ(out[p].outputs.size(), in[p].outputs.size());
    for (size_t k = 0; k < in[p].outputs.size(); ++k) expect_same(in[p].outputs[k], out[p].outputs[k]);
  }
}

TEST(ReplayStore, ACutOrDamagedStoreIsRefusedAndLeavesTheOutputAlone) {
  const std::vector<ReplayPicture> in = sample();
  const std::string whole = SerializeReplayStore(7, in);
  const std::vector<ReplayPicture> before(1);
  for (size_t n = 0; n < whole.size(); ++n) {
    std::vector<ReplayPicture> out = before;
    EXPECT_FALSE(parse(whole.substr(0, n), 7, 0, &out)) << "a prefix of " << n << " bytes";
    EXPECT_EQ(out.size(), 1u);
  }
  // Offsets: magic 8, key 8, count 4, then the first picture's key flag
  // and output count, and its first output's image fields (4+4+4+8) and
  // frame type.
  constexpr size_t kFirstPicture = 20, kFirstFrameType = kFirstPicture + 5 + 20;
  const struct {
    const char* what;
    std::function<void(std::string&)> change;
    uint64_t key;
    size_t minPictures;
  } cases[] = {
      {"another stream's key", [](std::string&) {}, 8, 0},
      {"fewer pictures than the stay needs", [](std::string&) {}, 7, 4},
      {"bytes after the last picture", [](std::string& b) { b += '\0'; }, 7, 0},
      {"another file's magic", [](std::string& b) { b[0] = 'X'; }, 7, 0},
      {"a key flag that is not 0 or 1", [](std::string& b) { b[kFirstPicture] = 2; }, 7, 0},
      {"a frame type no encoder gives", [](std::string& b) { b[kFirstFrameType] = 9; }, 7, 0},
      {"more outputs than a picture has",
       [](std::string& b) { b[kFirstPicture + 1] = 100; }, 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = whole;
    c.change(bytes);
    std::vector<ReplayPicture> out = before;
    EXPECT_FALSE(parse(bytes, c.key, c.minPictures, &out));
    EXPECT_EQ(out.size(), 1u);
  }
  // A NAL table entry that reaches past its frame.
  std::vector<ReplayPicture> outside = sample();
  outside[0].outputs[0].fragmentation.fragmentationLength[2] = 61;
  std::vector<ReplayPicture> out;
  EXPECT_FALSE(parse(SerializeReplayStore(7, outside), 7, 0, &out));
  // More pictures than the stay needs are fine.
  EXPECT_TRUE(parse(whole, 7, 2, &out));
}

// A store replayed for another stream would send the wrong pictures: every
// setting that changes the frames changes the key.
TEST(ReplayStore, TheKeyChangesWithEverySettingThatChangesTheFrames) {
  VideoCodec base{};
  base.codecType = kVideoCodecH264;
  base.width = 640;
  base.height = 360;
  base.startBitrate = base.maxBitrate = 1200;
  base.maxFramerate = 30;
  base.codecSpecific.H264.keyFrameInterval = 60;
  base.numberOfSimulcastStreams = 1;
  base.simulcastStream[0].width = 320;
  const uint64_t key = ReplayStoreKey(base, 301, -1, 1, 1200);
  EXPECT_EQ(ReplayStoreKey(base, 301, -1, 1, 1200), key);
  const struct {
    const char* what;
    std::function<void(VideoCodec&)> change;
    uint32_t uid;
    int64_t marker;
    int cores;
    uint32_t payload;
  } cases[] = {
      {"codec", [](VideoCodec& c) { c.codecType = kVideoCodecVP8; }, 301, -1, 1, 1200},
      {"width", [](VideoCodec& c) { c.width = 1280; }, 301, -1, 1, 1200},
      {"height", [](VideoCodec& c) { c.height = 720; }, 301, -1, 1, 1200},
      {"bitrate", [](VideoCodec& c) { c.maxBitrate = 2500; }, 301, -1, 1, 1200},
      {"frame rate", [](VideoCodec& c) { c.maxFramerate = 15; }, 301, -1, 1, 1200},
      {"key frame interval", [](VideoCodec& c) { c.codecSpecific.H264.keyFrameInterval = 30; }, 301, -1, 1, 1200},
      {"small stream", [](VideoCodec& c) { c.simulcastStream[0].width = 160; }, 301, -1, 1, 1200},
      {"uid", [](VideoCodec&) {}, 302, -1, 1, 1200},
      {"marker", [](VideoCodec&) {}, 301, 60, 1, 1200},
      {"cores", [](VideoCodec&) {}, 301, -1, 2, 1200},
      {"payload size", [](VideoCodec&) {}, 301, -1, 1, 1000},
  };
  for (const auto& c : cases) {
    VideoCodec changed = base;
    c.change(changed);
    EXPECT_NE(ReplayStoreKey(changed, c.uid, c.marker, c.cores, c.payload), key) << c.what;
  }
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// A kept store is found again by this build only, and keeping one clears
// the stores of other builds (never read again) but not other files.
TEST(ReplayStore, KeptStoresAreThisBuildsOnly) {
  char tmpl[] = "/tmp/replay_store_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string folder = tmpl;
  std::ofstream(folder + "/0000000000000000-0000000000000001.replay") << "an old build's";
  std::ofstream(folder + "/notes.txt") << "not ours";
  const std::string path = ReplayStorePath(folder, 7);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.compare(0, folder.size() + 1, folder + "/"), 0) << path;
  EXPECT_NE(ReplayStorePath(folder, 8), path);
  std::vector<ReplayPicture> out;
  EXPECT_FALSE(LoadReplayStore(path, 7, 0, &out)) << "nothing kept yet";
  ASSERT_TRUE(SaveReplayStore(path, 7, sample()));
  ASSERT_TRUE(LoadReplayStore(path, 7, 3, &out));
  EXPECT_EQ(out.size(), 3u);
  std::vector<std::string> names = names_in(folder);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{path.substr(folder.size() + 1), "notes.txt"}));
  EXPECT_FALSE(SaveReplayStore(folder + "/missing/x.replay", 7, sample()));
  for (const std::string& n : names_in(folder)) unlink((folder + "/" + n).c_str());
  rmdir(folder.c_str());
}

}  // namespace
}  // namespace tools
}  // namespace tavro
