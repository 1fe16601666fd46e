#include "core_service/codec/AVDispatcher.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace tavro {
namespace Corvel2 {
namespace {

// One pushed record as a node saw it.
struct Got {
  std::string node;
  uint32_t sid;
  int32_t codecType;
  int32_t extra_event;
  int64_t pts;       // packet pts (video, AAC) or the record's pts
  int64_t dts;
  int64_t record_pts;
  int picture_type;
  bool key;
  MyCodecParam param;
  std::vector<uint8_t> bytes;
  const uint8_t* borrowed;
  int frame_samples;
  int frame_rate;
  int frame_channels;
  int frame_format;
  int64_t frame_pts;
  int rotation, width, height;
  AVRational time_base;
};

class SinkNode : public AVIO {
 public:
  SinkNode(std::string name, std::vector<Got>* log) : name_(std::move(name)), log_(log) {
    start();
  }
  int process(StreamInfo*, AVData* in, AVData*) override {
    Got g{};
    g.node = name_;
    g.sid = in->sid;
    g.codecType = in->codecType;
    g.extra_event = in->extra_event;
    g.record_pts = in->pts;
    g.param = in->param;
    g.borrowed = in->data;
    g.rotation = in->rotation;
    g.width = in->width;
    g.height = in->height;
    g.time_base = in->time_base;
    if (in->packet) {
      g.pts = in->packet->pts;
      g.dts = in->packet->dts;
      g.key = in->packet->flags & AV_PKT_FLAG_KEY;
      g.picture_type = getPictureTypeSideData(in->packet);
      g.bytes.assign(in->packet->data, in->packet->data + in->packet->size);
    }
    if (in->frame && in->frame->nb_samples > 0) {
      g.frame_samples = in->frame->nb_samples;
      g.frame_rate = in->frame->sample_rate;
      g.frame_channels = in->frame->ch_layout.nb_channels;
      g.frame_format = in->frame->format;
      g.frame_pts = in->frame->pts;
      g.bytes.assign(in->frame->data[0], in->frame->data[0] + in->frame->nb_samples *
                                                              g.frame_channels * 2);
    }
    log_->push_back(g);
    return -1;
  }

 private:
  std::string name_;
  std::vector<Got>* log_;
};

class SinkFacade : public IAVIO {
 public:
  SinkFacade(const std::string& name, std::vector<Got>* log) { node_ = new SinkNode(name, log); }
  ~SinkFacade() override { cleanup(); }
};

struct DispatcherTest : ::testing::Test {
  std::vector<Got> got;
  SinkFacade sink{"sink", &got};
  IAVDispatcher dispatcher{77, &sink};

  void video(int32_t type, IAVPictureType pt, int64_t ts, uint8_t tag = 0) {
    const uint8_t frame[] = {0, 0, 0, 1, 0x65, tag};
    dispatcher.DispatchVideo(type, frame, sizeof frame, pt, 0, 64, 48, ts);
  }
};

TEST_F(DispatcherTest, ReordersDecodeOrderIntoPresentationTimes) {
  // I0 P3 B1 B2 P6 arriving in decode order at t0 < t1 < t2 < t3 < t4.
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_I, 100, 0);
  EXPECT_TRUE(got.empty());  // the first frame only waits
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_P, 200, 3);
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_B, 300, 1);
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_B, 400, 2);
  EXPECT_EQ(got.size(), 1u);  // B-frames flush nothing
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_P, 500, 6);

  struct Want {
    uint8_t tag;
    int64_t pts, dts;
    int picture_type;
  };
  const Want want[] = {{0, 200, 100, 1}, {3, 500, 200, 2}, {1, 300, 300, 3}, {2, 400, 400, 3}};
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].bytes.back(), want[i].tag);
    EXPECT_EQ(got[i].pts, want[i].pts);
    EXPECT_EQ(got[i].dts, want[i].dts);
    EXPECT_EQ(got[i].picture_type, want[i].picture_type);
    EXPECT_EQ(got[i].sid, 77u);
    EXPECT_EQ(got[i].codecType, CODEC_TYPE_H264);
  }
  EXPECT_EQ(got[1].record_pts, 200);  // the record's own time is not repaired
  EXPECT_TRUE(got[0].key);
  EXPECT_FALSE(got[1].key);
}

// Given presentation times (a stream whose RTP time stamps say how its
// B-frames are shown, B-pyramid: I0 P4 B2 b1 b3) are kept from the first
// one shown before the one before it, also when a frame came bunched,
// moved together after the picture already written; the decode times are
// repaired as ever.
TEST_F(DispatcherTest, GivenPresentationTimesAreKept) {
  struct Frame {
    IAVPictureType type;
    int64_t arrival, shown;
    uint8_t tag;
  } const frames[] = {{IAV_PICTURE_TYPE_I, 100, 100, 0}, {IAV_PICTURE_TYPE_P, 200, 233, 4},
                      {IAV_PICTURE_TYPE_B, 210, 166, 2}, {IAV_PICTURE_TYPE_B, 300, 133, 1},
                      {IAV_PICTURE_TYPE_B, 400, 200, 3}, {IAV_PICTURE_TYPE_P, 500, 366, 8}};
  for (const Frame& f : frames) {
    const uint8_t frame[] = {0, 0, 0, 1, 0x65, f.tag};
    dispatcher.DispatchVideo(CODEC_TYPE_H264, frame, sizeof frame, f.type, 0, 64, 48, f.arrival, f.shown);
  }
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].bytes.back(), frames[i].tag) << "decode order kept";
    // The I picture went out before the stream reordered, shown at the P
    // picture's arrival (200): the given times follow 100 ms later.
    EXPECT_EQ(got[i].pts, frames[i].shown + 100);
  }
  EXPECT_LT(got[1].dts, 200) << "the bunched B moved its predecessor back";
}

// A stream's first pictures come in order and go out with derived times
// (each shown at the next one's arrival) before it is known to reorder
// (I0 P1 P5 B2 B3 B4, P5 bunched with P1): the given times kept from then
// on are moved after those, so every picture is shown in order.
TEST_F(DispatcherTest, GivenTimesFollowThePicturesWrittenBeforeTheStreamReordered) {
  struct Frame {
    int64_t arrival, shown;
    uint8_t tag;
  } const frames[] = {{100, 100, 0}, {133, 133, 1}, {137, 265, 5}, {150, 166, 2},
                      {170, 199, 3}, {200, 232, 4}, {240, 398, 9}};
  for (const Frame& f : frames) {
    const uint8_t frame[] = {0, 0, 0, 1, 0x65, f.tag};
    dispatcher.DispatchVideo(CODEC_TYPE_H264, frame, sizeof frame, f.tag == 0 ? IAV_PICTURE_TYPE_I : IAV_PICTURE_TYPE_P,
                             0, 64, 48, f.arrival, f.shown);
  }
  ASSERT_EQ(got.size(), 6u);
  std::map<uint8_t, int64_t> shown_at;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].bytes.back(), frames[i].tag) << "decode order kept";
    if (i > 0) {
      EXPECT_GT(got[i].dts, got[i - 1].dts);
    }
    if (i > 1) {
      EXPECT_EQ(got[i].pts - frames[i].shown, got[2].pts - frames[2].shown) << "given times kept as they are";
    }
    shown_at[frames[i].tag] = got[i].pts;
  }
  for (auto it = std::next(shown_at.begin()); it != shown_at.end(); ++it) {
    EXPECT_GT(it->second, std::prev(it)->second) << "picture " << int{it->first} << " shown before an earlier one";
  }
}

// A stream in order keeps the derived times (each picture shown at the
// next one's arrival) while it gives its own; the last picture, with no
// next one, is shown after the one before it.
TEST_F(DispatcherTest, AStreamInOrderKeepsDerivedTimesAndItsLastPictureIsShownLast) {
  const int64_t ts[] = {1000, 1033, 1066, 1100};
  for (const int64_t t : ts) {
    const uint8_t frame[] = {0, 0, 0, 1, 0x65, 0};
    dispatcher.DispatchVideo(CODEC_TYPE_H264, frame, sizeof frame, t == 1000 ? IAV_PICTURE_TYPE_I : IAV_PICTURE_TYPE_P,
                             0, 64, 48, t, t + 5);
  }
  ASSERT_EQ(got.size(), 3u);
  dispatcher.StopStream(EXTRA_EVENT_VIDEO_STOPPED);
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i + 1 < 4; ++i) {
    EXPECT_EQ(got[i].dts, ts[i]);
    EXPECT_EQ(got[i].pts, ts[i + 1]);
  }
  EXPECT_EQ(got[3].dts, 1100);
  EXPECT_EQ(got[3].pts, 1134);
  EXPECT_EQ(got[4].extra_event, EXTRA_EVENT_VIDEO_STOPPED);
}

TEST_F(DispatcherTest, Vp8KeepsEachFramesOwnTime) {
  video(CODEC_TYPE_VP8, IAV_PICTURE_TYPE_I, 100);
  video(CODEC_TYPE_VP8, IAV_PICTURE_TYPE_P, 166);
  video(CODEC_TYPE_VP8, IAV_PICTURE_TYPE_P, 233);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].pts, 100);
  EXPECT_EQ(got[1].pts, 166);
  EXPECT_EQ(got[1].dts, 166);
}

TEST_F(DispatcherTest, H264PresentsEachFrameAtTheNextArrival) {
  const int64_t ts[] = {1000, 1066, 1133, 1200};
  for (int64_t t : ts) video(CODEC_TYPE_H264, t == 1000 ? IAV_PICTURE_TYPE_I : IAV_PICTURE_TYPE_P, t);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].dts, ts[i]);
    EXPECT_EQ(got[i].pts, ts[i + 1]);
  }
}

TEST_F(DispatcherTest, BunchedFrameAfterTheOnlyQueuedOneMovesItBack) {
  video(CODEC_TYPE_VP8, IAV_PICTURE_TYPE_I, 1000);
  video(CODEC_TYPE_VP8, IAV_PICTURE_TYPE_P, 1010);  // estimate (66 + 10) / 2 = 38
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pts, 962);
  EXPECT_EQ(got[0].dts, 962);
}

TEST_F(DispatcherTest, BunchedFrameAfterAWaitingBFrameTakesTheMean) {
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_I, 100);
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_P, 200, 3);
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_B, 300, 1);
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_P, 310, 6);
  // B's dts and its predecessor's pts became (200 + 300) / 2; the flush then
  // gives the later time to the P frame, which is presented after the B.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].bytes.back(), 3);
  EXPECT_EQ(got[1].dts, 200);
  EXPECT_EQ(got[1].pts, 310);
  EXPECT_EQ(got[2].bytes.back(), 1);
  EXPECT_EQ(got[2].dts, 250);
  EXPECT_EQ(got[2].pts, 250);
}

// Pictures bunched after a repair or a late arrival: the move back, or the
// picture's own time, would reach or pass the picture already written
// before it; each goes out 1 ms after that one instead, so no two pictures
// of a file share a decoding time.
TEST_F(DispatcherTest, APictureNeverGoesOutAtOrBeforeTheOneBeforeIt) {
  struct Case {
    const char* name;
    std::vector<int64_t> arrivals;  // ms; the first one a key frame, then P frames
    std::vector<int64_t> dts;       // of the pictures pushed
  };
  const Case cases[] = {
      // 1000 goes out when 1033 comes; 1040 then moves 1033 back by
      // (66 + 7) / 2 = 36 to 997, behind 1000.
      {"moved back past the one written", {1000, 1033, 1040, 1100}, {1000, 1001, 1040}},
      // The same time twice (a repeated or a repaired picture).
      {"the same time twice", {1000, 1066, 1066, 1133, 1200}, {1000, 1033, 1066, 1133}},
      // A picture late by far: the estimate goes negative and moves 1066
      // on to 1116; the late one itself then lies before that.
      {"a late picture", {1000, 1066, 900, 1133, 1200}, {1000, 1116, 1117, 1133}},
      {"evenly spaced: unchanged", {1000, 1066, 1133, 1200}, {1000, 1066, 1133}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Got> log;
    SinkFacade node("sink", &log);
    IAVDispatcher d(5, &node);
    for (size_t i = 0; i < c.arrivals.size(); ++i) {
      const uint8_t frame[] = {0, 0, 0, 1, 0x65, static_cast<uint8_t>(i)};
      d.DispatchVideo(CODEC_TYPE_VP8, frame, sizeof frame, i == 0 ? IAV_PICTURE_TYPE_I : IAV_PICTURE_TYPE_P,
                      0, 64, 48, c.arrivals[i]);
    }
    std::vector<int64_t> dts;
    for (const Got& g : log) {
      dts.push_back(g.dts);
      EXPECT_GE(g.pts, g.dts);
    }
    EXPECT_EQ(dts, c.dts);
  }
}

TEST_F(DispatcherTest, KeyFrameParametersCarryOverUntilVideoStops) {
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_P, 100);  // before any key frame
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_I, 200);
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_P, 300);
  dispatcher.StopStream(EXTRA_EVENT_VIDEO_STOPPED);
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_P, 400);
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_P, 500);
  // Pushed: P100, I200, P300 (held back, but before the stop), stop record, P400.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].param.codec_type, -1);
  EXPECT_EQ(got[0].param.codec_id, 0);
  EXPECT_EQ(got[1].param.codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(got[1].param.width, 64);
  EXPECT_EQ(got[1].param.height, 48);
  EXPECT_EQ(got[1].param.bit_rate, 1000000);
  EXPECT_EQ(got[1].param.format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(got[2].param.codec_id, AV_CODEC_ID_H264);  // made before the stop
  EXPECT_EQ(got[2].dts, 300);
  EXPECT_EQ(got[3].extra_event, EXTRA_EVENT_VIDEO_STOPPED);
  EXPECT_EQ(got[3].codecType, CODEC_TYPE_NONE);
  EXPECT_EQ(got[4].param.codec_id, 0);
  EXPECT_EQ(got[4].param.codec_type, AVMEDIA_TYPE_VIDEO);
}

// The picture held for the next one ends its own stream: the last key frame of
// a stay once opened the next stay's file.
TEST(Dispatcher, AStreamsLastPictureGoesBeforeItsEnd) {
  for (const int32_t end : {EXTRA_EVENT_VIDEO_STOPPED, EXTRA_EVENT_SESSION_STOPPED}) {
    SCOPED_TRACE(end);
    std::vector<Got> got;
    SinkFacade sink("s", &got);
    IAVDispatcher d(77, &sink);
    auto video = [&](IAVPictureType pt, int64_t ts, uint8_t tag) {
      const uint8_t frame[] = {0, 0, 0, 1, 0x65, tag};
      d.DispatchVideo(CODEC_TYPE_H264, frame, sizeof frame, pt, 0, 64, 48, ts);
    };
    video(IAV_PICTURE_TYPE_I, 100, 1);
    video(IAV_PICTURE_TYPE_I, 166, 2);
    d.StopStream(end);
    video(IAV_PICTURE_TYPE_I, 5000, 3);
    video(IAV_PICTURE_TYPE_P, 5066, 4);
    std::vector<int> order;  // tags, and -1 for the end record
    for (const Got& g : got) order.push_back(g.extra_event == end ? -1 : g.bytes.back());
    EXPECT_EQ(order, (std::vector<int>{1, 2, -1, 3}));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].dts, 166);
    EXPECT_EQ(got[3].dts, 5000);
  }
}

TEST_F(DispatcherTest, RecordFieldsAndSideData) {
  const uint8_t frame[] = {0, 0, 0, 1, 0x65, 0xaa};
  dispatcher.DispatchVideo(CODEC_TYPE_H265, frame, sizeof frame, IAV_PICTURE_TYPE_I, 90, 640,
                           360, 1000);
  video(CODEC_TYPE_H265, IAV_PICTURE_TYPE_P, 1066);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rotation, 90);
  EXPECT_EQ(got[0].width, 640);
  EXPECT_EQ(got[0].height, 360);
  EXPECT_EQ(got[0].time_base.num, 1);
  EXPECT_EQ(got[0].time_base.den, 1000);
  EXPECT_EQ(got[0].param.codec_id, AV_CODEC_ID_HEVC);
  EXPECT_EQ(got[0].bytes, std::vector<uint8_t>(frame, frame + sizeof frame));
}

TEST_F(DispatcherTest, NonPositiveTimesComeFromTheClock) {
  dispatcher.setClock([] { return uint64_t{5000}; });
  video(CODEC_TYPE_VP8, IAV_PICTURE_TYPE_I, 0);
  dispatcher.setClock([] { return uint64_t{5100}; });
  video(CODEC_TYPE_VP8, IAV_PICTURE_TYPE_P, -3);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pts, 5000);
  EXPECT_EQ(got[0].record_pts, 5000);

  const uint8_t aac[] = {0xff, 0xf1, 1, 2};
  dispatcher.DispatchAudio(CODEC_TYPE_AAC, 1, aac, sizeof aac, 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].pts, 5100);
  EXPECT_EQ(got[1].record_pts, 5100);
}

TEST_F(DispatcherTest, RefusedVideoTypesLeaveNoTrace) {
  for (int32_t t : {99, 100, -1}) video(t, IAV_PICTURE_TYPE_I, 100);
  dispatcher.StopStream(EXTRA_EVENT_VIDEO_STOPPED);  // no video seen: nothing
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_I, 200);
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_I, 300);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dts, 200);
}

TEST_F(DispatcherTest, PcmBecomesAFrameOfTenMilliseconds) {
  struct Case {
    int channels;
    int bytes;
    int samples;
    int rate;
  };
  const Case cases[] = {{1, 960, 480, 48000}, {2, 640, 160, 16000}, {0, 960, 480, 48000},
                        {1, 961, 480, 48000}};
  for (const auto& c : cases) {
    got.clear();
    std::vector<uint8_t> pcm(c.bytes);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7);
    dispatcher.DispatchAudio(CODEC_TYPE_RAW_AUDIO, c.channels, pcm.data(), c.bytes, 1234);
    if (c.channels < 1) {
      EXPECT_TRUE(got.empty());  // a frame without channels cannot be described
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frame_samples, c.samples);
    EXPECT_EQ(got[0].frame_rate, c.rate);
    EXPECT_EQ(got[0].frame_channels, c.channels);
    EXPECT_EQ(got[0].frame_format, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(got[0].frame_pts, 1234);
    EXPECT_EQ(got[0].record_pts, 0);
    EXPECT_EQ(got[0].param.codec_type, -1);
    EXPECT_EQ(got[0].codecType, CODEC_TYPE_RAW_AUDIO);
    EXPECT_EQ(got[0].bytes, std::vector<uint8_t>(pcm.begin(), pcm.begin() + c.samples * c.channels * 2));
  }
}

TEST_F(DispatcherTest, AacIsCopiedOrBorrowedByType) {
  const uint8_t aac[] = {0xff, 0xf1, 0x50, 0x80, 0x02, 0x1f, 0xfc, 9};
  dispatcher.DispatchAudio(CODEC_TYPE_AAC, 2, aac, sizeof aac, 3000);
  dispatcher.DispatchAudio(CODEC_TYPE_AAC_DATA, 1, aac, sizeof aac, 3010);
  dispatcher.DispatchAudio(CODEC_TYPE_OPUS, 1, aac, sizeof aac, 3020);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, std::vector<uint8_t>(aac, aac + sizeof aac));
  EXPECT_EQ(got[0].borrowed, nullptr);
  EXPECT_EQ(got[0].pts, 3000);
  EXPECT_EQ(got[0].dts, 3000);
  EXPECT_EQ(got[0].param.codec_id, AV_CODEC_ID_AAC);
  EXPECT_EQ(got[0].param.sample_rate, 48000);
  EXPECT_EQ(got[0].param.bit_rate, 128000);
  EXPECT_EQ(got[0].param.channels, 2);
  EXPECT_EQ(got[0].param.channel_layout, AV_CH_LAYOUT_STEREO);
  EXPECT_EQ(got[1].borrowed, aac);
  EXPECT_TRUE(got[1].bytes.empty());
  EXPECT_EQ(got[1].record_pts, 3010);
  EXPECT_EQ(got[1].param.channel_layout, AV_CH_LAYOUT_MONO);
  EXPECT_EQ(got[1].codecType, CODEC_TYPE_AAC_DATA);
}

TEST_F(DispatcherTest, StopRecordsOnlyAfterTheirMedia) {
  dispatcher.StopStream(EXTRA_EVENT_AUDIO_STOPPED);
  dispatcher.StopStream(EXTRA_EVENT_VIDEO_STOPPED);
  dispatcher.StopStream(0);
  EXPECT_TRUE(got.empty());
  dispatcher.StopStream(EXTRA_EVENT_SESSION_STOPPED);
  dispatcher.Split();
  const uint8_t aac[] = {1, 2};
  dispatcher.DispatchAudio(CODEC_TYPE_AAC_DATA, 1, aac, 2, 10);
  dispatcher.StopStream(EXTRA_EVENT_AUDIO_STOPPED);
  video(CODEC_TYPE_VP8, IAV_PICTURE_TYPE_I, 100);
  dispatcher.StopStream(EXTRA_EVENT_VIDEO_STOPPED);
  std::vector<int> events;
  for (auto& g : got) events.push_back(g.extra_event);
  EXPECT_EQ(events, (std::vector<int>{3, 4, 0, 1, 0, 2}));  // the held picture before its stop
  for (auto& g : got) EXPECT_EQ(g.sid, 77u);
}

TEST(Dispatcher, PushesToEveryNodeInListOrder) {
  std::vector<Got> got;
  SinkFacade a("a", &got), b("b", &got), gone("gone", &got);
  gone.cleanup();
  IAVDispatcher d(5, std::vector<IAVIO*>{&b, &gone, nullptr, &a});
  d.Split();
  const uint8_t pcm[4] = {};
  d.DispatchAudio(CODEC_TYPE_RAW_AUDIO, 1, pcm, 4, 10);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].node, "b");
  EXPECT_EQ(got[1].node, "a");
  EXPECT_EQ(got[2].node, "b");
  EXPECT_EQ(got[3].node, "a");
}

TEST_F(DispatcherTest, PicturesThatNeverFlushTheQueueAreHeldBackOnlySoLong) {
  video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_I, 100, 0);
  for (int i = 1; i <= 1000; ++i) video(CODEC_TYPE_H264, IAV_PICTURE_TYPE_B, 100 + i * 66, 1);
  // All but a bounded few have gone on, in their order.
  EXPECT_GE(got.size(), 1000u - 40);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_GT(got[i].dts, got[i - 1].dts) << i;
  EXPECT_TRUE(got[0].key);
}

TEST(Dispatcher, HeldBackFramesAreDroppedWithTheDispatcher) {
  std::vector<Got> got;
  SinkFacade sink("s", &got);
  {
    IAVDispatcher d(5, &sink);
    const uint8_t f[] = {0, 0, 1, 0x65};
    d.DispatchVideo(CODEC_TYPE_H264, f, sizeof f, IAV_PICTURE_TYPE_I, 0, 2, 2, 100);
  }
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace Corvel2
}  // namespace tavro
