#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_multi_vector.h"
#include "audio_vector.h"
#include "sync_buffer.h"

namespace TavroRTC {
namespace {

std::vector<int16_t> Contents(const AudioVector& v) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < v.Size(); ++i) out.push_back(v[i]);
  return out;
}

void Fill(AudioVector* v, std::vector<int16_t> values) {
  v->Clear();
  v->PushBack(values.data(), values.size());
}

TEST(AudioVectorTest, GrowsToExactlyTheNeededSize) {
  AudioVector v;
  EXPECT_EQ(10u, v.Capacity());
  EXPECT_TRUE(v.Empty());
  std::vector<int16_t> twelve(12, 7);
  v.PushBack(twelve.data(), twelve.size());
  EXPECT_EQ(12u, v.Capacity());
  v.Extend(3);
  EXPECT_EQ(15u, v.Capacity());
  EXPECT_EQ(0, v[14]);
  AudioVector sized(4);
  EXPECT_EQ((std::vector<int16_t>{0, 0, 0, 0}), Contents(sized));
}

// {8, 9} in a vector of its own.
const AudioVector& EightNine() {
  static AudioVector v;
  if (v.Empty()) {
    const int16_t samples[] = {8, 9};
    v.PushBack(samples, 2);
  }
  return v;
}

struct EditCase {
  const char* name;
  void (*edit)(AudioVector*);
  std::vector<int16_t> expected;
};

TEST(AudioVectorTest, EditsCapPositionsAtTheEnd) {
  static const int16_t kAb[] = {8, 9};
  const EditCase cases[] = {
      {"PopFront shorter", [](AudioVector* v) { v->PopFront(1); }, {2, 3}},
      {"PopFront equal empties", [](AudioVector* v) { v->PopFront(3); }, {}},
      {"PopFront longer empties", [](AudioVector* v) { v->PopFront(9); }, {}},
      {"PopBack longer empties", [](AudioVector* v) { v->PopBack(9); }, {}},
      {"InsertAt middle", [](AudioVector* v) { v->InsertAt(kAb, 2, 1); }, {1, 8, 9, 2, 3}},
      {"InsertAt beyond appends", [](AudioVector* v) { v->InsertAt(kAb, 2, 50); }, {1, 2, 3, 8, 9}},
      {"InsertZerosAt beyond appends",
       [](AudioVector* v) { v->InsertZerosAt(2, 50); },
       {1, 2, 3, 0, 0}},
      {"OverwriteAt inside", [](AudioVector* v) { v->OverwriteAt(kAb, 2, 0); }, {8, 9, 3}},
      {"OverwriteAt past end grows",
       [](AudioVector* v) { v->OverwriteAt(kAb, 2, 2); },
       {1, 2, 8, 9}},
      {"OverwriteAt beyond writes at end",
       [](AudioVector* v) { v->OverwriteAt(kAb, 2, 40); },
       {1, 2, 3, 8, 9}},
      {"PushFront array", [](AudioVector* v) { v->PushFront(kAb, 2); }, {8, 9, 1, 2, 3}},
      {"PushFront vector", [](AudioVector* v) { v->PushFront(EightNine()); }, {8, 9, 1, 2, 3}},
      {"PushBack vector", [](AudioVector* v) { v->PushBack(EightNine()); }, {1, 2, 3, 8, 9}},
      // Step 16384/2: the last sample weighs half of 3 and half of 8.
      {"CrossFade one", [](AudioVector* v) { v->CrossFade(EightNine(), 1); }, {1, 2, 6, 9}},
      {"Extend", [](AudioVector* v) { v->Extend(2); }, {1, 2, 3, 0, 0}},
      {"PopBack", [](AudioVector* v) { v->PopBack(1); }, {1, 2}},
      {"CopyFrom into it", [](AudioVector* v) { EightNine().CopyFrom(v); }, {8, 9}},
  };
  // {1, 2, 3} as a fresh vector, behind samples removed from the front with
  // room left at the end, with no room left (the samples move back to the
  // start), and with too little room in all (the array grows).
  struct Layout {
    const char* name;
    size_t capacity;
    std::vector<int16_t> before;  // removed from the front
  };
  const Layout layouts[] = {
      {"fresh", 10, {}}, {"front moved", 10, {7, 7}}, {"no room behind", 5, {7, 7}}, {"grows", 4, {7}}};
  for (const Layout& layout : layouts) {
    for (const EditCase& c : cases) {
      SCOPED_TRACE(std::string(layout.name) + ": " + c.name);
      std::vector<int16_t> start = layout.before;
      start.insert(start.end(), {1, 2, 3});
      AudioVector v(layout.capacity);
      Fill(&v, start);
      v.PopFront(layout.before.size());
      ASSERT_EQ((std::vector<int16_t>{1, 2, 3}), Contents(v));
      c.edit(&v);
      EXPECT_EQ(c.expected, Contents(v));
    }
  }
}

TEST(AudioVectorTest, PushFrontAndCopyFromOtherVectors) {
  AudioVector a, b;
  Fill(&a, {1, 2});
  Fill(&b, {5, 6, 7});
  a.PushFront(b);
  EXPECT_EQ((std::vector<int16_t>{5, 6, 7, 1, 2}), Contents(a));
  AudioVector copy;
  a.CopyFrom(&copy);
  EXPECT_EQ(Contents(a), Contents(copy));
  a.CopyFrom(nullptr);  // ignored
}

TEST(AudioVectorTest, CrossFadeWeightsAndEdgeLengths) {
  // Fade 0 appends the other unchanged.
  AudioVector a, b;
  Fill(&a, {100, 100});
  Fill(&b, {1, 2, 3});
  a.CrossFade(b, 0);
  EXPECT_EQ((std::vector<int16_t>{100, 100, 1, 2, 3}), Contents(a));

  // Fade equal to both sizes replaces the tail and appends nothing:
  // step 16384/3 = 5461; weights of the other 5461 and 10922.
  Fill(&a, {16384, 16384});
  Fill(&b, {0, 0});
  a.CrossFade(b, 2);
  const int16_t first = static_cast<int16_t>(((16384 - 5461) * 16384 + 8192) >> 14);
  const int16_t second = static_cast<int16_t>(((16384 - 10922) * 16384 + 8192) >> 14);
  EXPECT_EQ((std::vector<int16_t>{first, second}), Contents(a));

  // Partial fade: the tail of a, then the rest of b.
  Fill(&a, {1000, 1000, 1000});
  Fill(&b, {1000, 5, 6});
  a.CrossFade(b, 1);
  EXPECT_EQ((std::vector<int16_t>{1000, 1000, 1000, 5, 6}), Contents(a));
}

TEST(AudioMultiVectorTest, InterleavedInAndOut) {
  AudioMultiVector m(2);
  const int16_t interleaved[] = {10, 20, 11, 21, 12, 22, 13, 23};
  m.PushBackInterleaved(interleaved, 8);
  ASSERT_EQ(4u, m.Size());
  EXPECT_EQ(12, m[0][2]);
  EXPECT_EQ(22, m[1][2]);

  int16_t out[16] = {};
  EXPECT_EQ(6u, m.ReadInterleavedFromIndex(0, 3, out));
  EXPECT_EQ((std::vector<int16_t>{10, 20, 11, 21, 12, 22}), std::vector<int16_t>(out, out + 6));
  // A length running past the end gives what is there.
  EXPECT_EQ(4u, m.ReadInterleavedFromIndex(2, 9, out));
  EXPECT_EQ((std::vector<int16_t>{12, 22, 13, 23}), std::vector<int16_t>(out, out + 4));
  EXPECT_EQ(0u, m.ReadInterleavedFromIndex(0, 3, nullptr));
  EXPECT_EQ(0u, m.ReadInterleavedFromIndex(1, 0, out));
  EXPECT_EQ(4u, m.ReadInterleavedFromEnd(2, out));
  EXPECT_EQ(13, out[2]);

  AudioMultiVector mono(1);
  mono.PushBackInterleaved(interleaved, 3);
  EXPECT_EQ(3u, mono.ReadInterleaved(5, out));
  EXPECT_EQ(11, out[2]);
}

TEST(AudioMultiVectorTest, ChannelOperationsKeepEqualSizes) {
  AudioMultiVector a(2, 3);
  AudioMultiVector b(2);
  const int16_t interleaved[] = {1, -1, 2, -2, 3, -3};
  b.PushBackInterleaved(interleaved, 6);
  a.PushBackFromIndex(b, 1);
  EXPECT_EQ(5u, a.Size());
  EXPECT_EQ(5u, a[1].Size());
  EXPECT_EQ(-2, a[1][3]);
  a.OverwriteAt(b, 2, 4);  // runs past the end: grows both channels
  EXPECT_EQ(6u, a[0].Size());
  EXPECT_EQ(6u, a[1].Size());
  EXPECT_EQ(2, a[0][5]);
  a.GrowToSize(4);  // never shrinks
  EXPECT_EQ(6u, a.Size());
  a.GrowToSize(8);
  EXPECT_EQ(8u, a[1].Size());
  a.SetToZeros(2);
  EXPECT_EQ(2u, a.Size());
  EXPECT_EQ(0, a[1][1]);
  AudioMultiVector c(3);
  b.CopyFrom(&c);  // destination with more channels
  EXPECT_EQ(3u, c[1].Size());
  EXPECT_EQ(0u, c[2].Size());
}

TEST(SyncBufferTest, PushBackKeepsTheLengthAndMovesPositions) {
  SyncBuffer sync(1, 100);
  sync.set_next_index(50);
  AudioMultiVector block(1, 80);
  sync.PushBack(block);
  EXPECT_EQ(100u, sync.Size());
  EXPECT_EQ(0u, sync.next_index());
  EXPECT_EQ(0u, sync.dtmf_index());

  sync.set_next_index(90);
  sync.set_dtmf_index(95);
  AudioMultiVector small(1, 10);
  sync.PushBack(small);
  EXPECT_EQ(80u, sync.next_index());
  EXPECT_EQ(85u, sync.dtmf_index());
  sync.set_next_index(1000);  // capped at the length
  EXPECT_EQ(100u, sync.next_index());
}

// Blocks of odd lengths over many buffer lengths: the buffer always holds
// the latest samples in order, and its array never grows again.
TEST(SyncBufferTest, PushBackOverManyLengthsKeepsTheLatestSamples) {
  constexpr size_t kLength = 100;
  SyncBuffer sync(2, kLength);
  const size_t capacity = sync[0].Capacity();
  std::vector<int16_t> history(kLength, 0);
  int16_t next = 1;
  for (int block = 0; block < 90; ++block) {
    const size_t n = 1 + static_cast<size_t>(block * 7) % 23;
    AudioMultiVector pushed(2, n);
    for (size_t i = 0; i < n; ++i, ++next) {
      pushed[0][i] = next;
      pushed[1][i] = static_cast<int16_t>(-next);
      history.push_back(next);
    }
    sync.PushBack(pushed);
    const std::vector<int16_t> latest(history.end() - kLength, history.end());
    ASSERT_EQ(latest, Contents(sync[0])) << "block " << block;
    std::vector<int16_t> negated(latest.size());
    for (size_t i = 0; i < latest.size(); ++i) negated[i] = static_cast<int16_t>(-latest[i]);
    ASSERT_EQ(negated, Contents(sync[1])) << "block " << block;
  }
  EXPECT_EQ(capacity, sync[0].Capacity());
}

TEST(SyncBufferTest, InsertZerosNeverChangesTheSize) {
  SyncBuffer sync(2, 20);
  sync.set_next_index(10);
  sync.InsertZerosAtIndex(5, 8);
  EXPECT_EQ(20u, sync.Size());
  EXPECT_EQ(20u, sync[1].Size());
  EXPECT_EQ(15u, sync.next_index());
  EXPECT_EQ(0u, sync.dtmf_index());  // 0 is never moved

  sync.set_dtmf_index(12);
  sync.InsertZerosAtIndex(50, 0);  // longer than the buffer: all of it
  EXPECT_EQ(20u, sync.Size());
  EXPECT_EQ(20u, sync.next_index());
  EXPECT_EQ(20u, sync.dtmf_index());

  sync.set_next_index(3);
  sync.PushFrontZeros(2);
  EXPECT_EQ(5u, sync.next_index());
}

TEST(SyncBufferTest, ReadsOnlyTheFutureAndFlushClears) {
  SyncBuffer sync(2, 6);
  AudioMultiVector block(2);
  const int16_t interleaved[] = {1, -1, 2, -2, 3, -3};
  block.PushBackInterleaved(interleaved, 6);
  sync.ReplaceAtIndex(block, 3);  // clipped at the end: only 3 samples fit
  EXPECT_EQ(6u, sync.Size());
  sync.set_next_index(3);
  EXPECT_EQ(3u, sync.FutureLength());
  int16_t out[20] = {};
  EXPECT_EQ(3u, sync.GetNextAudioInterleaved(10, out));
  EXPECT_EQ((std::vector<int16_t>{1, -1, 2, -2, 3, -3}), std::vector<int16_t>(out, out + 6));
  EXPECT_EQ(6u, sync.next_index());
  EXPECT_EQ(0u, sync.FutureLength());

  sync.set_end_timestamp(0xFFFFFFF0u);
  sync.IncreaseEndTimestamp(0x20);
  EXPECT_EQ(0x10u, sync.end_timestamp());
  sync.set_dtmf_index(2);
  sync.Flush();
  EXPECT_EQ(0u, sync.FutureLength());
  EXPECT_EQ(0u, sync.end_timestamp());
  EXPECT_EQ(0u, sync.dtmf_index());
  for (size_t i = 0; i < sync.Size(); ++i) EXPECT_EQ(0, sync[0][i]);
}

TEST(AudioMultiVectorDeathTest, CallerErrorsStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(AudioMultiVector(0), "N > 0");
  AudioMultiVector two(2);
  AudioMultiVector one(1, 4);
  EXPECT_DEATH(two.PushBack(one), "num_channels_ == append_this.num_channels_");
  AudioVector a(2), b(1);
  EXPECT_DEATH(a.CrossFade(b, 2), "fade_length <= append_this.Size()");
}

}  // namespace
}  // namespace TavroRTC
