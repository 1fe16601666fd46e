#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media_engine/recording_trace_sink.h"
#include "system_wrappers/interface/list_wrapper.h"

namespace TavroRTC {
namespace {

std::vector<unsigned int> Values(const ListWrapper& list) {
  std::vector<unsigned int> out;
  for (ListItem* i = list.First(); i; i = list.Next(i)) out.push_back(i->UnsignedPayload());
  return out;
}

std::vector<unsigned int> ValuesBackwards(const ListWrapper& list) {
  std::vector<unsigned int> out;
  for (ListItem* i = list.Last(); i; i = list.Previous(i)) out.push_back(i->UnsignedPayload());
  return out;
}

TEST(ListWrapperTest, InsertionsAndErasuresKeepBothDirectionsLinked) {
  ListWrapper list;
  EXPECT_TRUE(list.Empty());
  list.PushBack(2u);
  list.PushFront(1u);
  list.PushBack(4u);
  ASSERT_EQ(0, list.Insert(list.Next(list.First()), new ListItem(3u)));
  ASSERT_EQ(0, list.InsertBefore(list.First(), new ListItem(0u)));
  EXPECT_EQ((std::vector<unsigned int>{0, 1, 2, 3, 4}), Values(list));
  EXPECT_EQ((std::vector<unsigned int>{4, 3, 2, 1, 0}), ValuesBackwards(list));
  EXPECT_EQ(5u, list.GetSize());

  EXPECT_EQ(0, list.Erase(list.Next(list.First())));  // 1
  EXPECT_EQ(0, list.PopFront());                       // 0
  EXPECT_EQ(0, list.PopBack());                        // 4
  EXPECT_EQ((std::vector<unsigned int>{2, 3}), Values(list));
  EXPECT_EQ((std::vector<unsigned int>{3, 2}), ValuesBackwards(list));
  EXPECT_EQ(-1, list.Erase(nullptr));
  EXPECT_EQ(nullptr, list.Next(nullptr));
  EXPECT_EQ(0, list.PopBack());
  EXPECT_EQ(0, list.PopBack());
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(0u, list.GetSize());
  EXPECT_EQ(-1, list.PopFront());
}

TEST(ListWrapperTest, InsertWithoutAnExistingItemOnlyOnAnEmptyList) {
  ListWrapper list;
  ASSERT_EQ(0, list.Insert(nullptr, new ListItem(7u)));
  EXPECT_EQ((std::vector<unsigned int>{7}), Values(list));
  std::unique_ptr<ListItem> refused(new ListItem(8u));
  EXPECT_EQ(-1, list.Insert(nullptr, refused.get()));
  EXPECT_EQ(-1, list.InsertBefore(nullptr, refused.get()));
  EXPECT_EQ(-1, list.Insert(list.First(), nullptr));
  EXPECT_EQ((std::vector<unsigned int>{7}), Values(list));
  EXPECT_EQ(1u, list.GetSize());
  list.PopFront();
}

TEST(ListWrapperTest, DestroyingANonEmptyListTracesOnceAndLeavesPayloads) {
  tavro::me_test::ScopedTraceCapture capture(kTraceMemory);
  int payloads[3] = {1, 2, 3};
  {
    ListWrapper list;
    for (int& p : payloads) list.PushBack(&p);
    EXPECT_EQ(&payloads[0], list.First()->GetItem());
  }
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Potential memory leak in ListWrapper").size());
  EXPECT_EQ(2, payloads[1]);
}

}  // namespace
}  // namespace TavroRTC
