// What each byte range of the files one user's fixed media make through the
// session's main graph must hold: the MP4's boxes and where its samples lie,
// the AAC file's ADTS frames, the TS segments' packets and tables. Only key
// frames flush here, so the layout does not depend on how fast the test
// runs. 12 s of H.264 160x90 at 15 fps (a key frame a second) and AAC
// 48 kHz mono frames of 1024 samples, as a per-user stream hands them on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/config_manager.h"
#include "cloud_application_library/avcodec/nodes/format/ff_muxer_testing.h"
#include "core_service/codec/graph_builder.h"
#include "core_service/codec/tests/recorder_test_support.h"
#include "mp4/mp4_writer_testing.h"

namespace tavro {
namespace Corvel2 {
namespace {

constexpr int kSeconds = 12, kFps = 15;
constexpr int kPictures = kSeconds * kFps;
// Audio frames with a time before the end: 1024 samples at 48 kHz each.
constexpr int kAudioFrames = (kSeconds * 48000 + 1023) / 1024;

std::string readBytes(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, got);
  std::fclose(f);
  return out;
}

uint8_t u8(const std::string& b, size_t at) { return static_cast<uint8_t>(b[at]); }
uint32_t be16(const std::string& b, size_t at) { return (uint32_t{u8(b, at)} << 8) | u8(b, at + 1); }
uint32_t be32(const std::string& b, size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
uint64_t be64(const std::string& b, size_t at) { return (uint64_t{be32(b, at)} << 32) | be32(b, at + 4); }

// ---- MP4 ----

struct Box {
  std::string type;
  size_t at = 0;       // of its size field
  size_t payload = 0;  // after its header
  size_t end = 0;
};

// The boxes that tile [from, to); false when one runs past `to` or is
// shorter than its header.
bool boxesIn(const std::string& f, size_t from, size_t to, std::vector<Box>* out) {
  out->clear();
  for (size_t at = from; at < to;) {
    if (to - at < 8) return false;
    Box b;
    b.at = at;
    b.type = f.substr(at + 4, 4);
    uint64_t size = be32(f, at);
    b.payload = at + 8;
    if (size == 1) {
      if (to - at < 16) return false;
      size = be64(f, at + 8);
      b.payload = at + 16;
    }
    if (size < b.payload - at || size > to - at) return false;
    b.end = at + size;
    out->push_back(b);
    at = b.end;
  }
  return true;
}

// The first child of `parent` of `type`, its children starting `skip` bytes
// into the payload (a sample entry's own fields); end 0 when absent.
Box child(const std::string& f, const Box& parent, const std::string& type, size_t skip = 0) {
  std::vector<Box> kids;
  if (!boxesIn(f, parent.payload + skip, parent.end, &kids)) return Box();
  for (const Box& k : kids)
    if (k.type == type) return k;
  return Box();
}
// Down a path of children ({"mdia", "minf", "stbl"}).
Box path(const std::string& f, Box at, const std::vector<std::string>& types) {
  for (const std::string& t : types) {
    at = child(f, at, t);
    if (at.end == 0) return at;
  }
  return at;
}

struct Sample {
  uint64_t at;
  uint32_t size;
  bool key;
};

// Every sample of a track's table, at its offset in the file.
std::vector<Sample> samplesOf(const std::string& f, const Box& stbl) {
  std::vector<Sample> out;
  const Box stsz = child(f, stbl, "stsz"), stsc = child(f, stbl, "stsc");
  Box stco = child(f, stbl, "stco");
  const bool wide = stco.end == 0;
  if (wide) stco = child(f, stbl, "co64");
  if (stsz.end == 0 || stsc.end == 0 || stco.end == 0) return out;
  const uint32_t fixed = be32(f, stsz.payload + 4), count = be32(f, stsz.payload + 8);
  const uint32_t chunks = be32(f, stco.payload + 4), entries = be32(f, stsc.payload + 4);
  const Box stss = child(f, stbl, "stss");
  std::vector<uint32_t> keys;  // 1-based; all are keys without the box
  if (stss.end != 0)
    for (uint32_t i = 0; i < be32(f, stss.payload + 4); ++i) keys.push_back(be32(f, stss.payload + 8 + 4 * i));
  uint32_t n = 0;
  for (uint32_t c = 1; c <= chunks && n < count; ++c) {
    uint32_t per = 0;
    for (uint32_t e = 0; e < entries; ++e)
      if (be32(f, stsc.payload + 8 + 12 * e) <= c) per = be32(f, stsc.payload + 8 + 12 * e + 4);
    uint64_t at = wide ? be64(f, stco.payload + 8 + 8 * (c - 1)) : be32(f, stco.payload + 8 + 4 * (c - 1));
    for (uint32_t s = 0; s < per && n < count; ++s, ++n) {
      const uint32_t size = fixed != 0 ? fixed : be32(f, stsz.payload + 12 + 4 * n);
      const bool key = stss.end == 0 || std::find(keys.begin(), keys.end(), n + 1) != keys.end();
      out.push_back({at, size, key});
      at += size;
    }
  }
  return out;
}

// The NAL unit types of a length-prefixed sample; empty when the lengths
// do not fill it exactly.
std::vector<int> nalTypesOf(const std::string& f, const Sample& s) {
  std::vector<int> types;
  for (uint64_t at = s.at; at < s.at + s.size;) {
    if (s.at + s.size - at < 5) return {};
    const uint32_t len = be32(f, at);
    if (len == 0 || len > s.at + s.size - at - 4) return {};
    types.push_back(u8(f, at + 4) & 0x1F);
    at += 4 + len;
  }
  return types;
}

void expectMp4Layout(const std::string& f) {
  std::vector<Box> top;
  ASSERT_TRUE(boxesIn(f, 0, f.size(), &top)) << "the top-level boxes do not tile the file";
  ASSERT_GE(top.size(), 4u);
  // ftyp: major brand, minor version, compatible brands.
  EXPECT_EQ(f.substr(0, 32), std::string("\0\0\0\x20" "ftypisom\0\0\x02\0" "isomiso2avc1mp41", 32));
  // The index written first, turned into free space at the close; then
  // fragments' data, each after its own index (free too); the full index
  // last.
  EXPECT_EQ(top[1].type, "free");
  EXPECT_EQ(top.back().type, "moov");
  std::vector<std::pair<size_t, size_t>> mdats;
  for (size_t i = 1; i + 1 < top.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(top[i].type == "free" || top[i].type == "mdat") << top[i].type;
    if (top[i].type == "mdat") {
      EXPECT_EQ(top[i - 1].type, "free") << "a fragment's data without its index before it";
      mdats.emplace_back(top[i].payload, top[i].end);
    }
  }
  ASSERT_FALSE(mdats.empty());

  const Box& moov = top.back();
  std::vector<Box> kids;
  ASSERT_TRUE(boxesIn(f, moov.payload, moov.end, &kids));
  std::map<std::string, std::vector<Sample>> samples;  // by handler
  std::map<std::string, std::string> entries;          // sample entry by handler
  Box avcC;
  for (const Box& trak : kids) {
    if (trak.type != "trak") continue;
    const Box hdlr = path(f, trak, {"mdia", "hdlr"});
    ASSERT_NE(hdlr.end, 0u);
    const std::string handler = f.substr(hdlr.payload + 8, 4);
    const Box stbl = path(f, trak, {"mdia", "minf", "stbl"});
    ASSERT_NE(stbl.end, 0u);
    const Box stsd = child(f, stbl, "stsd");
    ASSERT_NE(stsd.end, 0u);
    std::vector<Box> sampleEntries;
    ASSERT_TRUE(boxesIn(f, stsd.payload + 8, stsd.end, &sampleEntries));
    ASSERT_EQ(sampleEntries.size(), 1u);
    entries[handler] = sampleEntries[0].type;
    // avc1: 78 bytes of visual fields before its own boxes.
    if (handler == "vide") avcC = child(f, sampleEntries[0], "avcC", 78);
    samples[handler] = samplesOf(f, stbl);
  }
  // The picture alone: the sound has a file of its own.
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries["vide"], "avc1");
  // avcC: version 1, 4-byte NAL lengths, one SPS and one PPS.
  ASSERT_NE(avcC.end, 0u);
  const size_t c = avcC.payload;
  EXPECT_EQ(u8(f, c), 1);
  EXPECT_EQ(u8(f, c + 4) & 3, 3);
  EXPECT_EQ(u8(f, c + 5) & 0x1F, 1);
  const uint32_t spsLen = be16(f, c + 6);
  EXPECT_EQ(u8(f, c + 8) & 0x1F, 7);
  EXPECT_EQ(u8(f, c + 1), u8(f, c + 9)) << "avcC's profile is not its SPS's";
  EXPECT_EQ(u8(f, c + 8 + spsLen), 1);
  EXPECT_EQ(u8(f, c + 8 + spsLen + 3) & 0x1F, 8);

  // Every picture, the last one too, and every audio frame.
  const std::vector<Sample>& video = samples["vide"];
  EXPECT_EQ(video.size(), static_cast<size_t>(kPictures));
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const std::vector<int> types = nalTypesOf(f, video[i]);
    ASSERT_FALSE(types.empty()) << "NAL lengths that do not fill the sample";
    const bool idr = std::find(types.begin(), types.end(), 5) != types.end();
    EXPECT_EQ(video[i].key, i % kFps == 0);
    EXPECT_EQ(idr, video[i].key);
  }
  // The samples fill the fragments' data exactly, none over another.
  std::vector<Sample> all = video;
  std::sort(all.begin(), all.end(), [](const Sample& a, const Sample& b) { return a.at < b.at; });
  size_t next = 0;
  uint64_t at = mdats[0].first;
  for (const Sample& s : all) {
    while (next < mdats.size() && at == mdats[next].second) at = ++next < mdats.size() ? mdats[next].first : at;
    ASSERT_LT(next, mdats.size()) << "a sample past the last fragment's data";
    ASSERT_EQ(s.at, at) << "a gap or an overlap before the sample at " << s.at;
    at += s.size;
    ASSERT_LE(at, mdats[next].second) << "a sample across its fragment's end";
  }
  EXPECT_EQ(at, mdats.back().second);
  EXPECT_EQ(next, mdats.size() - 1);
}

// ---- AAC (ADTS) ----

void expectAdtsLayout(const std::string& f) {
  size_t frames = 0;
  for (size_t at = 0; at < f.size(); ++frames) {
    SCOPED_TRACE("frame " + std::to_string(frames) + " at " + std::to_string(at));
    ASSERT_GE(f.size() - at, 7u);
    // Sync word, MPEG-4, layer 0, no CRC.
    ASSERT_EQ(u8(f, at), 0xFF);
    ASSERT_EQ(u8(f, at + 1), 0xF1);
    // AAC LC, 48 kHz (index 3), one channel.
    EXPECT_EQ(u8(f, at + 2) >> 6, 1);
    EXPECT_EQ((u8(f, at + 2) >> 2) & 0xF, 3);
    EXPECT_EQ(((u8(f, at + 2) & 1) << 2) | (u8(f, at + 3) >> 6), 1);
    // One raw block; the frame's length takes it to the next header.
    EXPECT_EQ(u8(f, at + 6) & 3, 0);
    const size_t len = ((u8(f, at + 3) & 3u) << 11) | (uint32_t{u8(f, at + 4)} << 3) | (u8(f, at + 5) >> 5);
    ASSERT_GT(len, 7u);
    ASSERT_LE(len, f.size() - at);
    at += len;
  }
  EXPECT_EQ(frames, static_cast<size_t>(kAudioFrames));
}

// ---- MPEG-TS ----

struct TsPacket {
  uint32_t pid;
  bool start;
  bool random_access;
  int cc;  // -1: no payload
  std::string payload;
};

std::vector<TsPacket> tsPackets(const std::string& f) {
  std::vector<TsPacket> out;
  for (size_t at = 0; at + 188 <= f.size(); at += 188) {
    TsPacket p;
    p.pid = be16(f, at + 1) & 0x1FFF;
    p.start = (u8(f, at + 1) & 0x40) != 0;
    const int control = (u8(f, at + 3) >> 4) & 3;
    size_t payload = 4;
    p.random_access = false;
    if (control & 2) {
      const size_t length = u8(f, at + 4);
      p.random_access = length > 0 && (u8(f, at + 5) & 0x40) != 0;
      payload = 5 + length;
    }
    p.cc = (control & 1) ? (u8(f, at + 3) & 0xF) : -1;
    if ((control & 1) && payload < 188) p.payload = f.substr(at + payload, 188 - payload);
    out.push_back(p);
  }
  return out;
}

// A segment: whole packets, each with its sync byte; the tables first; its
// one stream's continuity counted; every picture or audio frame a PES of
// its own, a video segment opening on a key frame. Its stream type
// (0x1B H.264, 0x0F ADTS AAC) and its PES count.
std::pair<int, int> expectTsSegment(const std::string& f) {
  EXPECT_EQ(f.size() % 188, 0u);
  for (size_t at = 0; at < f.size(); at += 188)
    if (u8(f, at) != 0x47) {
      ADD_FAILURE() << "no sync byte at " << at;
      return {0, 0};
    }
  const std::vector<TsPacket> packets = tsPackets(f);
  if (packets.size() < 4) {
    ADD_FAILURE() << packets.size() << " packets";
    return {0, 0};
  }
  // The service description (table 0x42 on PID 17), the PAT (table 0 on
  // PID 0: one program and its PMT's PID), the PMT (table 2: one stream).
  const auto table = [](const TsPacket& p) { return u8(p.payload, 1 + u8(p.payload, 0)); };
  const auto section = [](const TsPacket& p) { return 1 + size_t{u8(p.payload, 0)}; };
  EXPECT_EQ(packets[0].pid, 17u);
  EXPECT_EQ(table(packets[0]), 0x42);
  const TsPacket& pat = packets[1];
  EXPECT_EQ(pat.pid, 0u);
  EXPECT_EQ(table(pat), 0x00);
  EXPECT_EQ(be16(pat.payload, section(pat) + 1) & 0xFFF, 13u) << "not one program";
  const uint32_t pmtPid = be16(pat.payload, section(pat) + 10) & 0x1FFF;
  const TsPacket& pmt = packets[2];
  EXPECT_EQ(pmt.pid, pmtPid);
  EXPECT_EQ(table(pmt), 0x02);
  const size_t ms = section(pmt);
  const size_t streams = ms + 12 + (be16(pmt.payload, ms + 10) & 0xFFF);
  const size_t sectionEnd = ms + 3 + (be16(pmt.payload, ms + 1) & 0xFFF) - 4;  // before the CRC
  EXPECT_EQ(streams + 5 + (be16(pmt.payload, streams + 3) & 0xFFF), sectionEnd) << "not one stream";
  const int type = u8(pmt.payload, streams);
  const uint32_t pid = be16(pmt.payload, streams + 1) & 0x1FFF;
  EXPECT_TRUE(type == 0x1B || type == 0x0F) << type;
  const bool video = type == 0x1B;

  int cc = -1, pes = 0;
  std::string first;  // the first PES's data
  for (size_t i = 3; i < packets.size(); ++i) {
    const TsPacket& p = packets[i];
    SCOPED_TRACE("packet " + std::to_string(i));
    if (p.pid != pid) {
      // The tables again, between the stream's packets.
      EXPECT_TRUE(p.pid == 0 || p.pid == 17 || p.pid == pmtPid) << p.pid;
      continue;
    }
    if (p.cc >= 0) {
      if (cc >= 0) {
        EXPECT_EQ(p.cc, (cc + 1) & 0xF) << "continuity";
      }
      cc = p.cc;
    }
    if (!p.start) {
      if (pes == 1) first += p.payload;
      continue;
    }
    ++pes;
    if (p.payload.size() < 9 || p.payload.size() < 9u + u8(p.payload, 8)) {
      ADD_FAILURE() << "a PES header cut short";
      continue;
    }
    EXPECT_EQ(p.payload.substr(0, 4), std::string("\0\0\1", 3) + (video ? '\xE0' : '\xC0'));
    const std::string data = p.payload.substr(9 + u8(p.payload, 8));
    // An audio PES holds one ADTS frame.
    if (!video) {
      EXPECT_TRUE(data.size() >= 2 && u8(data, 0) == 0xFF && (u8(data, 1) & 0xF6) == 0xF0);
    }
    if (pes == 1) {
      first = data;
      if (video) {
        EXPECT_TRUE(p.random_access) << "the segment's first picture is not marked a key frame";
      }
    }
  }
  if (video) {
    // The first picture's NAL units (Annex B): an IDR picture among them.
    bool idr = false;
    const std::string start("\0\0\1", 3);
    for (size_t at = first.find(start); at != std::string::npos; at = first.find(start, at + 3))
      if (at + 3 < first.size() && (u8(first, at + 3) & 0x1F) == 5) idr = true;
    EXPECT_TRUE(idr) << "the segment does not open on a key frame";
  }
  return {type, pes};
}

class RecorderGoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MP4SetFragmentIntervalForTesting(600000);
    avcodec::FFMuxerSetFlushIntervalForTesting(600000);
  }
  void TearDown() override {
    MP4SetFragmentIntervalForTesting(1000);
    avcodec::FFMuxerSetFlushIntervalForTesting(1000);
  }

  // The files' bytes by extension, each extension's in name order (the
  // names carry the wall-clock time, so they order within one extension).
  std::map<std::string, std::vector<std::string>> record(int32_t mixed_video_audio, int32_t segment_seconds) {
    std::map<std::string, std::vector<std::string>> files;
    rectest::TempDir dir;
    base::ConfigManager cfg;
    cfg.setLogDir(dir.path);
    GraphSettings s;
    s.recording_dir = dir.path + "/";
    s.mixedVideoAudio = mixed_video_audio;
    s.segmentDuration = segment_seconds;
    s.serviceMode = 0;
    {
      CodecGraphs graphs(s, &cfg, nullptr);
      EXPECT_NE(nullptr, graphs.mainEncoder());
      if (graphs.mainEncoder() == nullptr) return files;
      {
        IAVDispatcher dispatcher(1001, graphs.mainEncoder());
        rectest::MediaFeeder feed(dispatcher, 1000000);
        feed.setVideo(CODEC_TYPE_H264, &rectest::h264Frames(), kFps);
        feed.setAudio(rectest::AudioFeed::kAacData);
        feed.runUntil(kSeconds * 1000);
        dispatcher.StopStream(EXTRA_EVENT_VIDEO_STOPPED);
        dispatcher.StopStream(EXTRA_EVENT_AUDIO_STOPPED);
        dispatcher.StopStream(EXTRA_EVENT_SESSION_STOPPED);
      }
      graphs.cleanup();
    }
    cfg.setLogDir("");
    for (const char* ext : {".aac", ".mp4", ".ts"})
      for (const std::string& name : rectest::listFiles(dir.path, ext)) files[ext + 1].push_back(readBytes(dir.path + "/" + name));
    return files;
  }
};

TEST_F(RecorderGoldenTest, AnMp4HoldsEveryPictureWhereItsIndexSaysAndAnAacFileEveryFrame) {
  ASSERT_FALSE(rectest::h264Frames().empty());
  std::map<std::string, std::vector<std::string>> files = record(0, 0);
  ASSERT_EQ(files["mp4"].size(), 1u);
  ASSERT_EQ(files["aac"].size(), 1u);
  EXPECT_TRUE(files["ts"].empty());
  {
    SCOPED_TRACE("mp4");
    expectMp4Layout(files["mp4"][0]);
  }
  {
    SCOPED_TRACE("aac");
    expectAdtsLayout(files["aac"][0]);
  }
}

// Picture and sound in segments of their own, cut at about 5 s (the
// pictures' at a key frame): together they hold every picture and frame.
TEST_F(RecorderGoldenTest, TsSegmentsOpenOnTheirTablesAndHoldEveryPictureAndFrame) {
  ASSERT_FALSE(rectest::h264Frames().empty());
  std::map<std::string, std::vector<std::string>> files = record(4, 5);
  EXPECT_TRUE(files["mp4"].empty());
  std::map<int, int> pes, segments;  // by stream type
  for (size_t i = 0; i < files["ts"].size(); ++i) {
    SCOPED_TRACE("segment " + std::to_string(i));
    const std::pair<int, int> got = expectTsSegment(files["ts"][i]);
    pes[got.first] += got.second;
    ++segments[got.first];
  }
  EXPECT_EQ(pes[0x1B], kPictures);
  EXPECT_EQ(pes[0x0F], kAudioFrames);
  EXPECT_GE(segments[0x1B], 2);
  EXPECT_GE(segments[0x0F], 2);
}

}  // namespace
}  // namespace Corvel2
}  // namespace tavro
