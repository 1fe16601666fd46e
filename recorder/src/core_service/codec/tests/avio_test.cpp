#include "core_service/codec/AVIO.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavro {
namespace Corvel2 {
namespace {

// What a node saw: one entry per process call.
struct Seen {
  std::string node;
  uint32_t sid;
  int32_t codecType;
  int32_t extra_event;
  STREAM_TYPE kind;
  int64_t pts;
  std::string bytes;
  std::string thread;
};

struct Journal {
  std::mutex mutex;
  std::vector<Seen> seen;
  std::vector<std::string> deleted;

  void add(Seen s) {
    std::lock_guard<std::mutex> lk(mutex);
    seen.push_back(std::move(s));
  }
  std::vector<Seen> of(const std::string& node) {
    std::lock_guard<std::mutex> lk(mutex);
    std::vector<Seen> out;
    for (auto& s : seen)
      if (s.node == node) out.push_back(s);
    return out;
  }
};

// A node that plays back a script of process results and writes a journal.
class ScriptNode : public AVIO {
 public:
  ScriptNode(std::string name, Journal* j, std::vector<int> script = {0}, int workers = 0,
             const std::string& pool = "codecPool")
      : AVIO(workers, pool), name_(std::move(name)), j_(j), script_(std::move(script)) {}
  ~ScriptNode() override {
    std::lock_guard<std::mutex> lk(j_->mutex);
    j_->deleted.push_back(name_);
  }

  int process(StreamInfo* si, AVData* in, AVData* out) override {
    char tname[16] = {0};
    pthread_getname_np(pthread_self(), tname, sizeof tname);
    Seen s{name_, in->sid, in->codecType, in->extra_event, si->kind, in->pts,
           in->data ? std::string(reinterpret_cast<const char*>(in->data), in->size) : "",
           tname};
    j_->add(s);
    const size_t call = calls_++;
    const int r = script_[call % script_.size()];
    copyAVData(in, out);
    out->pts = in->pts * 10 + static_cast<int64_t>(call) + 1;  // tells the outputs apart
    out->sid = 424242;                 // overwritten by the node base
    return r;
  }

 private:
  std::string name_;
  Journal* j_;
  std::vector<int> script_;
  std::atomic<size_t> calls_{0};  // streams of a pooled node run in parallel
};

// Facades are thin; the tests make one around any node.
class TestFacade : public IAVIO {
 public:
  explicit TestFacade(AVIO* node) { node_ = node; }
};

AVData* media(AVData& d, uint32_t sid, int32_t codecType, int64_t pts = 0) {
  d.sid = sid;
  d.codecType = codecType;
  d.pts = pts;
  return &d;
}

TEST(AVIOChain, RepeatedProcessDeliversEveryOutputInOrderWithTheInputSid) {
  Journal j;
  auto* top = new ScriptNode("top", &j);
  auto* mid = new ScriptNode("mid", &j, {1, 1, 0});
  auto* leaf = new ScriptNode("leaf", &j);
  ASSERT_EQ(mid->link(leaf), 0);
  ASSERT_EQ(top->link(mid), 0);
  leaf->start();
  mid->start();
  top->start();

  AVData d;
  top->Push(media(d, 7, CODEC_TYPE_H264, 5));

  auto mids = j.of("mid");
  ASSERT_EQ(mids.size(), 3u);  // called again with the same input
  for (auto& s : mids) EXPECT_EQ(s.pts, 5 * 10 + 1);
  auto leaves = j.of("leaf");
  ASSERT_EQ(leaves.size(), 3u);
  for (size_t i = 0; i < leaves.size(); ++i) {
    EXPECT_EQ(leaves[i].sid, 7u);
    EXPECT_EQ(leaves[i].pts, (5 * 10 + 1) * 10 + static_cast<int64_t>(i) + 1);
  }

  top->teardown();
  ASSERT_EQ(j.deleted, (std::vector<std::string>{"leaf", "mid"}));
  delete top;
  EXPECT_EQ(j.deleted.back(), "top");
}

TEST(AVIOChain, MinusOneStopsTheRecordAtTheNode) {
  Journal j;
  ScriptNode top("top", &j, {-1});
  auto* leaf = new ScriptNode("leaf", &j);
  top.link(leaf);
  leaf->start();
  top.start();
  AVData d;
  top.Push(media(d, 1, CODEC_TYPE_RAW_AUDIO));
  EXPECT_EQ(j.of("top").size(), 1u);
  EXPECT_TRUE(j.of("leaf").empty());
}

struct PickCase {
  int32_t codecType;
  int32_t extra_event;
  bool video_stopped;
  bool audio_stopped;
  int expected;  // -1 dropped, else STREAM_TYPE
};

TEST(AVIOPush, RecordsReachTheStreamStateOfTheirKind) {
  const PickCase cases[] = {
      {CODEC_TYPE_H264, 0, false, false, _ST_VIDEO},
      {CODEC_TYPE_RAW_VIDEO, 3, false, false, _ST_VIDEO},
      {CODEC_TYPE_H264, 0, true, false, -1},
      {CODEC_TYPE_AAC, 0, false, false, _ST_AUDIO},
      {CODEC_TYPE_AAC, 2, false, false, _ST_VIDEO},
      {CODEC_TYPE_AAC, 2, false, true, -1},  // the audio state decides
      {CODEC_TYPE_RAW_AUDIO, 0, false, true, -1},
      {CODEC_TYPE_NONE, 2, true, true, _ST_VIDEO},  // controls pass stopped streams
      {CODEC_TYPE_NONE, 1, false, false, _ST_AUDIO},
      {CODEC_TYPE_NONE, 3, false, false, _ST_AUDIO},
      {CODEC_TYPE_NONE, 4, false, true, _ST_AUDIO},
      {CODEC_TYPE_NONE, 0, false, false, -1},
      {CODEC_TYPE_NONE, 5, false, false, -1},
      {-7, 2, false, false, _ST_VIDEO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "codecType " << c.codecType << " extra_event "
                                      << c.extra_event);
    Journal j;
    ScriptNode node("n", &j, {-1});
    node.start();
    AVData first;
    first.extra_event = 3;
    node.Push(media(first, 9, CODEC_TYPE_NONE));  // creates the sid's states
    j.seen.clear();
    node.setStreamStopped(9, _ST_VIDEO, c.video_stopped);
    node.setStreamStopped(9, _ST_AUDIO, c.audio_stopped);
    AVData d;
    d.extra_event = c.extra_event;
    node.Push(media(d, 9, c.codecType));
    auto seen = j.of("n");
    if (c.expected < 0) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].kind, c.expected);
    }
  }
}

TEST(AVIOPush, StatesAppearOnlyForRecordsAfterStart) {
  Journal j;
  ScriptNode node("n", &j);
  AVData d;
  node.Push(media(d, 3, CODEC_TYPE_H264));
  EXPECT_TRUE(node.streamInfos().empty());
  EXPECT_TRUE(j.of("n").empty());

  node.start();
  AVData ctl;
  ctl.extra_event = EXTRA_EVENT_SPLIT;
  node.Push(media(ctl, 3, CODEC_TYPE_NONE));
  auto infos = node.streamInfos();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0]->kind, _ST_VIDEO);
  EXPECT_EQ(infos[1]->kind, _ST_AUDIO);
  EXPECT_FALSE(node.isStreamStopped(3, _ST_ALL));

  node.stop();
  node.Push(media(d, 4, CODEC_TYPE_H264));
  EXPECT_EQ(node.streamInfos().size(), 2u);
}

TEST(AVIOPush, StreamInfosListSidsAscendingVideoFirst) {
  Journal j;
  ScriptNode node("n", &j, {-1});
  node.start();
  for (uint32_t sid : {30u, 10u, 20u}) {
    AVData d;
    node.Push(media(d, sid, CODEC_TYPE_AAC));
  }
  auto infos = node.streamInfos();
  ASSERT_EQ(infos.size(), 6u);
  for (size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(infos[i]->kind, i % 2 ? _ST_AUDIO : _ST_VIDEO);
  node.setStreamStopped(10, _ST_AUDIO, true);
  EXPECT_TRUE(infos[1]->stopped);
  EXPECT_FALSE(infos[3]->stopped);
}

TEST(AVIOStopped, FlagsPerKindAndForBoth) {
  Journal j;
  ScriptNode node("n", &j, {-1});
  EXPECT_TRUE(node.isStreamStopped(5, _ST_VIDEO));  // no states yet
  node.start();
  AVData d;
  node.Push(media(d, 5, CODEC_TYPE_H264));
  EXPECT_FALSE(node.isStreamStopped(5, _ST_VIDEO));

  node.setStreamStopped(5, _ST_VIDEO, true);
  EXPECT_TRUE(node.isStreamStopped(5, _ST_VIDEO));
  EXPECT_FALSE(node.isStreamStopped(5, _ST_AUDIO));
  EXPECT_FALSE(node.isStreamStopped(5, _ST_ALL));
  node.setStreamStopped(5, _ST_AUDIO, true);
  EXPECT_TRUE(node.isStreamStopped(5, _ST_ALL));
  node.setStreamStopped(5, _ST_ALL, false);
  EXPECT_FALSE(node.isStreamStopped(5, _ST_VIDEO));
  EXPECT_FALSE(node.isStreamStopped(5, _ST_AUDIO));

  node.setStreamStopped(5, static_cast<STREAM_TYPE>(7), true);  // refused
  EXPECT_FALSE(node.isStreamStopped(5, _ST_VIDEO));
  EXPECT_TRUE(node.isStreamStopped(5, static_cast<STREAM_TYPE>(7)));
  node.setStreamStopped(6, _ST_ALL, true);  // unknown sid: nothing
  EXPECT_TRUE(node.isStreamStopped(6, _ST_ALL));
}

TEST(AVIOLink, RefusedWhileStartedAndForSelfOrTwice) {
  Journal j;
  ScriptNode node("n", &j);
  auto* a = new ScriptNode("a", &j);
  node.start();
  EXPECT_EQ(node.link(a), -1);
  node.stop();
  EXPECT_EQ(node.link(a), 0);
  EXPECT_EQ(node.link(a), -1);
  EXPECT_EQ(node.link(&node), -1);
  EXPECT_EQ(node.link(nullptr), -1);
}

TEST(AVIOLifecycle, DestroyingANodeWithoutTeardownFreesItsChildren) {
  Journal j;
  {
    auto* top = new ScriptNode("top", &j);
    auto* mid = new ScriptNode("mid", &j);
    mid->link(new ScriptNode("leaf", &j));
    top->link(mid);
    delete top;
  }
  EXPECT_EQ(j.deleted.size(), 3u);
}

TEST(AVIOPool, StreamsKeepTheirOrderAcrossWorkers) {
  Journal j;
  ScriptNode top("top", &j, {0}, 2, "graphPool");
  auto* leaf = new ScriptNode("leaf", &j);
  top.link(leaf);
  leaf->start();
  top.start();
  constexpr int kRecords = 40;
  for (int i = 0; i < kRecords; ++i) {
    for (uint32_t sid : {1u, 2u}) {
      AVData d;
      top.Push(media(d, sid, CODEC_TYPE_RAW_AUDIO, i));
    }
  }
  top.teardown();  // drains the queue into the leaf, then deletes it
  auto tops = j.of("top");
  ASSERT_EQ(tops.size(), 2u * kRecords);
  for (uint32_t sid : {1u, 2u}) {
    int64_t expect = 0;
    for (auto& s : tops) {
      if (s.sid != sid) continue;
      EXPECT_EQ(s.pts, expect++);
      EXPECT_EQ(s.thread, "graphPool");
    }
    EXPECT_EQ(expect, kRecords);
  }
  EXPECT_EQ(j.of("leaf").size(), 2u * kRecords);
  EXPECT_EQ(j.deleted, (std::vector<std::string>{"leaf"}));
}

TEST(AVIOPool, BorrowedBytesAreCopiedForTheWorker) {
  Journal j;
  ScriptNode top("top", &j, {-1}, 1);
  top.start();
  char buf[8];
  for (int i = 0; i < 5; ++i) {
    std::snprintf(buf, sizeof buf, "rec%d", i);
    AVData d;
    d.data = reinterpret_cast<const uint8_t*>(buf);
    d.size = static_cast<int32_t>(std::strlen(buf));
    top.Push(media(d, 1, CODEC_TYPE_AAC_DATA, i));
    std::memset(buf, 'x', sizeof buf);  // the caller's bytes die here
  }
  top.teardown();
  auto tops = j.of("top");
  ASSERT_EQ(tops.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tops[i].bytes, "rec" + std::to_string(i));
}

TEST(AVIOPool, NoPoolRunsOnThePushingThread) {
  Journal j;
  ScriptNode top("top", &j, {-1}, 0);
  top.start();
  pthread_setname_np(pthread_self(), "pusher");
  AVData d;
  top.Push(media(d, 1, CODEC_TYPE_AAC));
  auto tops = j.of("top");
  ASSERT_EQ(tops.size(), 1u);
  EXPECT_EQ(tops[0].thread, "pusher");
}

TEST(IAVIOFacade, CleanupDestroysTheGraphAndLeavesAnEmptyFacade) {
  Journal j;
  auto* top = new TestFacade(new ScriptNode("top", &j));
  auto* child = new TestFacade(new ScriptNode("child", &j));
  EXPECT_EQ(top->link(child), 0);
  delete child;  // the node stays in the graph
  EXPECT_TRUE(j.deleted.empty());
  EXPECT_EQ(top->start(), 0);

  top->cleanup();
  EXPECT_EQ(j.deleted, (std::vector<std::string>{"child", "top"}));
  EXPECT_EQ(top->node(), nullptr);
  auto* other = new TestFacade(new ScriptNode("other", &j));
  EXPECT_EQ(top->link(other), -1);
  EXPECT_EQ(other->link(top), -1);
  top->start();
  top->stop();
  top->cleanup();
  EXPECT_EQ(j.deleted.size(), 2u);
  other->cleanup();
  delete other;
  delete top;
}

TEST(IAVIOFacade, LinkRefusedOnAStartedNode) {
  Journal j;
  TestFacade top(new ScriptNode("top", &j));
  TestFacade child(new ScriptNode("child", &j));
  top.start();
  EXPECT_EQ(top.link(&child), -1);
  top.stop();
  EXPECT_EQ(top.link(&child), 0);
  top.cleanup();
}

// A node that fills its out record's frame and packet with media, side
// data and stamps, and notes what each out record looked like on arrival.
class FillingNode : public AVIO {
 public:
  struct Arrival {
    const AVFrame* frame;
    const AVPacket* packet;
    bool empty;
  };
  int process(StreamInfo*, AVData* in, AVData* out) override {
    const AVFrame* f = out->frame;
    const AVPacket* p = out->packet;
    arrivals.push_back({f, p,
                        f && p && f->buf[0] == nullptr && f->width == 0 && f->format == -1 &&
                            f->pts == AV_NOPTS_VALUE && f->nb_side_data == 0 &&
                            p->buf == nullptr && p->size == 0 && p->pts == AV_NOPTS_VALUE &&
                            p->flags == 0 && p->side_data_elems == 0});
    out->frame->format = AV_PIX_FMT_YUV420P;
    out->frame->width = 16;
    out->frame->height = 16;
    out->frame->pts = in->pts;
    if (av_frame_get_buffer(out->frame, 0) < 0) return -1;
    if (av_new_packet(out->packet, 100) < 0) return -1;
    out->packet->pts = in->pts;
    out->packet->flags = AV_PKT_FLAG_KEY;
    av_packet_new_side_data(out->packet, AV_PKT_DATA_QUALITY_STATS, 8);
    return in->pts == 1 && arrivals.size() == 1 ? 1 : 0;  // the first record gives two outputs
  }
  std::vector<Arrival> arrivals;
};

// Out records reuse the stream's frame and packet shells; each starts as
// empty as a new one, whatever the one before it held.
TEST(AVIOOutRecords, ReusedShellsStartEmpty) {
  FillingNode node;
  node.start();
  for (int64_t pts : {1, 2, 3}) {
    AVData in;
    in.sid = 5;
    in.codecType = CODEC_TYPE_RAW_VIDEO;
    in.pts = pts;
    node.Push(&in);
  }
  AVData audio;
  audio.sid = 5;
  audio.codecType = CODEC_TYPE_RAW_AUDIO;
  audio.pts = 9;
  node.Push(&audio);
  ASSERT_EQ(5u, node.arrivals.size());
  for (const auto& a : node.arrivals) EXPECT_TRUE(a.empty);
  // Video reuses its own shells; audio has shells of its own.
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(node.arrivals[0].frame, node.arrivals[i].frame) << i;
    EXPECT_EQ(node.arrivals[0].packet, node.arrivals[i].packet) << i;
  }
  EXPECT_NE(node.arrivals[0].frame, node.arrivals[4].frame);
}

}  // namespace
}  // namespace Corvel2
}  // namespace tavro
