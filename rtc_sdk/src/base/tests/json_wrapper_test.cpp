#include "rtc_sdk/src/base/json_wrapper.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

using tavro::commons::cjson::JsonWrapper;

namespace {

std::string compact(const JsonWrapper& w) { return w.toString(false); }

TEST(JsonWrapperTest, ParseAcceptsOnlyValidText) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {nullptr, false}, {"", false}, {"{", false}, {"[1,", false}, {"{\"a\":1}", true}, {"3", true}, {"\"s\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    JsonWrapper w(c.text);
    EXPECT_EQ(w.isValid(), c.valid);
    EXPECT_TRUE(w.isOwner());
  }
}

TEST(JsonWrapperTest, ReadsByNameFollowTypeAndDefaults) {
  JsonWrapper w("{\"a\":\"5\",\"A2\":5,\"neg\":-1,\"frac\":3.9,\"t\":true,\"f\":false,\"n\":null,\"one\":1}");
  EXPECT_EQ(w.getIntValue("a", 7), 7);          // string is no number
  EXPECT_EQ(w.getIntValue("a2", 7), 5);         // lookup ignores case
  EXPECT_EQ(w.getUIntValue("neg", 0), 4294967295u);
  EXPECT_EQ(w.getUIntValue("frac", 0), 3u);
  EXPECT_DOUBLE_EQ(w.getDoubleValue("frac", 0), 3.9);
  EXPECT_STREQ(w.getStringValue("a", "d"), "5");
  EXPECT_STREQ(w.getStringValue("A2", "d"), "d");
  EXPECT_TRUE(w.getBooleanValue("t", false));
  EXPECT_FALSE(w.getBooleanValue("f", true));
  EXPECT_TRUE(w.getBooleanValue("one", true));  // a number is no boolean
  EXPECT_EQ(w.getIntValue("missing", -3), -3);

  int i = 11;
  EXPECT_FALSE(w.tryGetIntValue("a", i));
  EXPECT_EQ(i, 11);
  unsigned u = 0;
  EXPECT_TRUE(w.tryGetUIntValue("neg", u));
  EXPECT_EQ(u, 4294967295u);
  std::string s;
  EXPECT_TRUE(w.tryGetStringValue("a", s));
  EXPECT_EQ(s, "5");
  bool b = false;
  EXPECT_TRUE(w.tryGetBooleanValue("one", b));  // member exists, output untouched
  EXPECT_FALSE(b);
  EXPECT_TRUE(w.tryGetBooleanValue("t", b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(w.tryGetBooleanValue("missing", b));

  JsonWrapper empty;
  EXPECT_EQ(empty.getIntValue("a", 9), 9);
  EXPECT_FALSE(empty.hasNode("a"));
  EXPECT_EQ(empty.getArraySize(), 0);
}

TEST(JsonWrapperTest, TypeTestsByNameIndexAndNode) {
  JsonWrapper w("{\"s\":\"x\",\"n\":1.5,\"b\":false,\"z\":null,\"o\":{},\"a\":[1,\"y\",[2]]}");
  EXPECT_TRUE(w.isString("s"));
  EXPECT_TRUE(w.isNumber("n"));
  EXPECT_TRUE(w.isBoolean("b"));
  EXPECT_TRUE(w.isNull("z"));
  EXPECT_TRUE(w.isObject("o"));
  EXPECT_TRUE(w.isArray("a"));
  EXPECT_FALSE(w.isArray("o"));
  EXPECT_FALSE(w.isNull("missing"));
  JsonWrapper a = w.getArray("a");
  EXPECT_FALSE(a.isOwner());
  EXPECT_TRUE(a.isNumber(0));
  EXPECT_TRUE(a.isString(1));
  EXPECT_TRUE(a.isArray(2));
  EXPECT_FALSE(a.isArray(3));
  EXPECT_TRUE(a.getArray(2).isValid());
  EXPECT_FALSE(a.getArray(1).isValid());
  EXPECT_FALSE(a.getArray(7).isValid());
  EXPECT_EQ(a.getIntValue(0, 9), 1);
  EXPECT_EQ(a.getIntValue(5, 9), 9);
  EXPECT_STREQ(a.getStringValue(1, "d"), "y");
  JsonWrapper n(w.findNode("n"), false);
  EXPECT_TRUE(n.isInt());
  EXPECT_TRUE(n.isUInt());
  EXPECT_TRUE(n.isDouble());
  EXPECT_DOUBLE_EQ(n.getDoubleValue(0.0), 1.5);
  EXPECT_FALSE(w.getObject("a").isValid());
  EXPECT_TRUE(w.getObject("o").isValid());
}

TEST(JsonWrapperTest, SiblingNavigationStopsAtTheEnds) {
  JsonWrapper w("[1,2,3]");
  JsonWrapper first = w.getChild();
  EXPECT_EQ(first.getIntValue(0), 1);
  EXPECT_FALSE(first.getPrev().isValid());  // not the last element
  JsonWrapper third = first.getNext().getNext();
  EXPECT_EQ(third.getIntValue(0), 3);
  EXPECT_FALSE(third.getNext().isValid());
  EXPECT_EQ(third.getPrev().getIntValue(0), 2);
  JsonWrapper single("[5]");
  EXPECT_FALSE(single.getChild().getPrev().isValid());
}

TEST(JsonWrapperTest, MemberWritesKeepNamesAndReplaceByType) {
  struct Case {
    const char* start;
    void (*op)(JsonWrapper&);
    const char* expect;
  } cases[] = {
      {"{\"a\":3}", [](JsonWrapper& w) { w.setIntValue("a", 5); }, "{\"a\":5}"},
      {"{\"A\":\"x\"}", [](JsonWrapper& w) { w.setIntValue("a", 5); }, "{\"A\":5}"},
      {"{}", [](JsonWrapper& w) { w.setUIntValue("u", 4000000000u); }, "{\"u\":4000000000}"},
      {"{\"a\":\"x\"}", [](JsonWrapper& w) { w.setStringValue("a", nullptr); }, "{}"},
      {"{}", [](JsonWrapper& w) { w.setStringValue("a", nullptr); }, "{}"},
      {"{\"a\":1}", [](JsonWrapper& w) { w.setStringValue("a", "v"); }, "{\"a\":\"v\"}"},
      {"{\"a\":true}", [](JsonWrapper& w) { w.setBooleanValue("a", false); }, "{\"a\":false}"},
      {"{\"a\":1}", [](JsonWrapper& w) { w.setBooleanValue("a", true); }, "{\"a\":true}"},
      {"{}", [](JsonWrapper& w) { w.setBooleanValue(nullptr, true); }, "{}"},
      {"{\"o\":1}", [](JsonWrapper& w) { w.setObjectValue("o", JsonWrapper("{\"x\":[1]}")); }, "{\"o\":{\"x\":[1]}}"},
      {"{}", [](JsonWrapper& w) { w.setArrayValue("l", JsonWrapper("[true]")); }, "{\"l\":[true]}"},
      {"{}", [](JsonWrapper& w) { w.setObjectValue("o", JsonWrapper()); }, "{}"},
      {"{\"a\":1,\"b\":2}", [](JsonWrapper& w) { EXPECT_TRUE(w.eraseNode("B")); EXPECT_FALSE(w.eraseNode("b")); }, "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    JsonWrapper w(c.start);
    c.op(w);
    EXPECT_EQ(compact(w), c.expect);
  }
  JsonWrapper w("{\"a\":3}");
  w.setIntValue("a", 5);
  EXPECT_DOUBLE_EQ(w.getDoubleValue("a", 0), 5.0);
  JsonWrapper empty;
  empty.setIntValue("a", 1);
  EXPECT_FALSE(empty.isValid());
}

TEST(JsonWrapperTest, NodeWritesAndArrayBuilding) {
  JsonWrapper w;
  w.setIntValue(4);
  EXPECT_EQ(compact(w), "4");
  w.setBooleanValue(true);
  EXPECT_EQ(compact(w), "true");
  w.setBooleanValue(false);
  EXPECT_EQ(compact(w), "false");
  w.setStringValue("abc");
  EXPECT_EQ(compact(w), "abc");  // a string prints unquoted
  w.setUIntValue(7);
  EXPECT_EQ(w.getUIntValue(0u), 7u);

  JsonWrapper empty;
  EXPECT_FALSE(empty.addIntValueToArray(1));
  JsonWrapper a;
  a.setArrayType();
  EXPECT_TRUE(a.addIntValueToArray(1));
  EXPECT_TRUE(a.addUIntValueToArray(4294967295u));
  EXPECT_TRUE(a.addBoolValueToArray(false));
  EXPECT_TRUE(a.addStringValueToArray("s"));
  EXPECT_FALSE(a.addStringValueToArray(nullptr));
  EXPECT_TRUE(a.addItemToArray(cJSON_CreateNull()));
  EXPECT_EQ(compact(a), "[1,4294967295,false,\"s\",null]");
  EXPECT_EQ(a.getArraySize(), 5);
  JsonWrapper o;
  o.setObjectType();
  EXPECT_TRUE(o.addItemToObject("k", cJSON_CreateNumber(2)));
  EXPECT_EQ(compact(o), "{\"k\":2}");
  EXPECT_EQ(compact(JsonWrapper()), "");
}

TEST(JsonWrapperTest, OwnershipThroughCopyMoveTakeAndRelease) {
  JsonWrapper root("{\"a\":{\"x\":1}}");
  JsonWrapper view = root.getObject("a");
  EXPECT_EQ(view.release(), nullptr);
  EXPECT_TRUE(view.isValid());

  JsonWrapper copy(view);
  EXPECT_TRUE(copy.isOwner());
  copy.setIntValue("x", 2);
  EXPECT_EQ(view.getIntValue("x", 0), 1);

  JsonWrapper moved(std::move(copy));
  EXPECT_FALSE(copy.isValid());
  EXPECT_FALSE(copy.isOwner());
  EXPECT_EQ(moved.getIntValue("x", 0), 2);
  moved = moved;  // self-assignment keeps the node
  EXPECT_EQ(moved.getIntValue("x", 0), 2);

  JsonWrapper* fromView = view.take();
  EXPECT_TRUE(view.isValid());
  EXPECT_TRUE(fromView->isOwner());
  delete fromView;

  JsonWrapper* fromOwner = moved.take();
  EXPECT_FALSE(moved.isValid());
  EXPECT_EQ(fromOwner->getIntValue("x", 0), 2);
  delete fromOwner;

  cJSON* raw = root.release();
  EXPECT_FALSE(root.isValid());
  EXPECT_FALSE(root.isOwner());
  cJSON_Delete(raw);
}

TEST(JsonWrapperTest, MergeAndReverseMerge) {
  struct Case {
    const char* dst;
    const char* src;
    bool reverse;
    const char* expect;
  } cases[] = {
      {"{\"a\":{\"x\":1},\"b\":[1,2]}", "{\"a\":{\"y\":2},\"b\":[3],\"c\":true}", false,
       "{\"a\":{\"x\":1,\"y\":2},\"b\":[1,2,3],\"c\":true}"},
      {"{\"a\":{\"x\":1}}", "{\"a\":{}}", false, "{\"a\":{}}"},
      {"{\"a\":1}", "{\"A\":2}", false, "{\"A\":2}"},
      {"[1]", "[2,3]", false, "[1,2,3]"},
      {"{\"a\":1}", "[2]", false, "{\"a\":1}"},  // types differ: nothing
      {"{\"a\":1}", "{\"a\":2,\"b\":3}", true, "{\"a\":1,\"b\":3}"},
      {"{\"a\":1}", "", false, "{\"a\":1}"},
      {"", "{\"a\":1}", false, "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dst) + " <- " + c.src);
    JsonWrapper d(c.dst);
    if (c.reverse)
      d.reverse_merge(c.src);
    else
      d.merge(c.src);
    EXPECT_EQ(compact(d), c.expect);
  }
  JsonWrapper src("{\"k\":1}");
  JsonWrapper dst;
  dst.merge(src);
  EXPECT_TRUE(dst.isOwner());
  EXPECT_FALSE(src.isOwner());
  EXPECT_EQ(src.node(), dst.node());
}

TEST(JsonWrapperTest, MergeFromAViewCopiesInsteadOfStealing) {
  JsonWrapper owner("{\"in\":{\"k\":1}}");
  JsonWrapper view = owner.getObject("in");
  {
    JsonWrapper dst;
    dst.merge(view);
    EXPECT_EQ(compact(dst), "{\"k\":1}");
  }
  EXPECT_EQ(compact(owner), "{\"in\":{\"k\":1}}");  // still intact, freed once
}

class JsonFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rtc_json_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/doc.json";
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

TEST_F(JsonFileTest, RoundTripAndFailures) {
  EXPECT_FALSE(JsonWrapper().toFile(path_.c_str()));
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
  JsonWrapper w("{\"a\":[1,2],\"b\":\"t\"}");
  EXPECT_FALSE(w.toFile(""));
  EXPECT_FALSE(w.toFile((dir_ + "/no/such/dir.json").c_str()));
  ASSERT_TRUE(w.toFile(path_.c_str()));
  JsonWrapper r;
  ASSERT_TRUE(r.fromFile(path_.c_str()));
  EXPECT_EQ(compact(r), compact(w));

  JsonWrapper keep("{\"k\":1}");
  EXPECT_FALSE(keep.fromFile((dir_ + "/missing.json").c_str()));
  EXPECT_EQ(compact(keep), "{\"k\":1}");
  { std::ofstream(path_, std::ios::trunc); }
  EXPECT_FALSE(keep.fromFile(path_.c_str()));  // no bytes: unchanged
  EXPECT_EQ(compact(keep), "{\"k\":1}");
  { std::ofstream(path_, std::ios::trunc) << "{not json"; }
  EXPECT_FALSE(keep.fromFile(path_.c_str()));  // re-parsed, content lost
  EXPECT_FALSE(keep.isValid());
}

TEST_F(JsonFileTest, FileLongerThanLimitIsCut) {
  std::string big = "{\"a\":\"" + std::string(70000, 'x') + "\"}";
  { std::ofstream(path_) << big; }
  JsonWrapper w;
  EXPECT_FALSE(w.fromFile(path_.c_str()));
  std::string small = "{\"a\":\"" + std::string(65000, 'x') + "\"}";
  { std::ofstream(path_, std::ios::trunc) << small; }
  EXPECT_TRUE(w.fromFile(path_.c_str()));
  EXPECT_EQ(strlen(w.getStringValue("a", "")), 65000u);
}

}  // namespace
