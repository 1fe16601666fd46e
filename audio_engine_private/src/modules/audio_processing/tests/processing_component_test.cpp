#include "processing_component.h"

#include <gtest/gtest.h>

#include <vector>

#include "include/audio_processing_errors.h"

namespace TavroRTC {
namespace {

// A component over integer handles that records each life-cycle call.
class CountingComponent : public ProcessingComponent {
 public:
  CountingComponent() : ProcessingComponent(nullptr) {}
  ~CountingComponent() override { Destroy(); }

  int Enable(bool enable) { return EnableComponent(enable); }

  int needed = 1;
  bool fail_create = false;
  int fail_init_code = 0;
  int fail_configure_code = 0;
  mutable int creates = 0;
  mutable std::vector<int*> initialised;
  mutable int configures = 0;
  mutable std::vector<int> destroyed;

 private:
  Handle CreateHandle() const override {
    if (fail_create) return nullptr;
    return new int(creates++);
  }
  int InitializeHandle(Handle h) const override {
    initialised.push_back(static_cast<int*>(h));
    return fail_init_code;
  }
  int ConfigureHandle(Handle) const override {
    ++configures;
    return fail_configure_code;
  }
  int DestroyHandle(Handle h) const override {
    destroyed.push_back(*static_cast<int*>(h));
    delete static_cast<int*>(h);
    return 0;
  }
  int handles_needed() const override { return needed; }
  int GetHandleError(Handle) const override { return kBadParameterError; }
};

TEST(ProcessingComponentTest, EnablingTwiceInitialisesOnce) {
  CountingComponent c;
  EXPECT_FALSE(c.component_enabled());
  EXPECT_EQ(0, c.Enable(true));
  EXPECT_EQ(0, c.Enable(true));
  EXPECT_TRUE(c.component_enabled());
  EXPECT_EQ(1, c.creates);
  EXPECT_EQ(1u, c.initialised.size());
  EXPECT_EQ(1, c.configures);
  EXPECT_EQ(1, c.num_handles());
}

TEST(ProcessingComponentTest, ReEnablingReInitialisesTheExistingHandles) {
  CountingComponent c;
  c.Enable(true);
  c.Enable(false);
  EXPECT_FALSE(c.component_enabled());
  EXPECT_EQ(0, c.Initialize());  // disabled: nothing happens
  EXPECT_EQ(1u, c.initialised.size());
  c.Enable(true);
  EXPECT_EQ(1, c.creates);
  ASSERT_EQ(2u, c.initialised.size());
  EXPECT_EQ(c.initialised[0], c.initialised[1]);
}

TEST(ProcessingComponentTest, MoreHandlesKeepTheFirstAndCreateTheRest) {
  CountingComponent c;
  c.Enable(true);
  int* first = c.initialised[0];
  c.needed = 2;
  EXPECT_EQ(0, c.Initialize());
  EXPECT_EQ(2, c.num_handles());
  EXPECT_EQ(2, c.creates);
  ASSERT_EQ(3u, c.initialised.size());
  EXPECT_EQ(first, c.initialised[1]);
  EXPECT_EQ(1, *c.initialised[2]);
  // Destroy frees the last first.
  c.Destroy();
  EXPECT_EQ((std::vector<int>{1, 0}), c.destroyed);
}

TEST(ProcessingComponentTest, FailuresLeaveTheComponentDisabled) {
  struct Row {
    const char* name;
    bool fail_create;
    int init_code;
    int configure_code;
    int expected;
  } rows[] = {
      {"create", true, 0, 0, kCreationFailedError},
      {"initialise", false, 18001, 0, kBadParameterError},
      {"configure", false, 0, 18001, kBadParameterError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CountingComponent c;
    c.fail_create = row.fail_create;
    c.fail_init_code = row.init_code;
    c.fail_configure_code = row.configure_code;
    EXPECT_EQ(row.expected, c.Enable(true));
    EXPECT_FALSE(c.component_enabled());
    // The next attempt retries the handle that failed.
    c.fail_create = false;
    c.fail_init_code = 0;
    c.fail_configure_code = 0;
    EXPECT_EQ(0, c.Enable(true));
    EXPECT_TRUE(c.component_enabled());
    EXPECT_EQ(1, c.creates);
  }
}

TEST(ProcessingComponentTest, ConfigureBeforeInitialisationDoesNothing) {
  CountingComponent c;
  EXPECT_EQ(0, c.Configure());
  EXPECT_EQ(0, c.configures);
}

TEST(ProcessingComponentTest, DeletingWithoutDestroyStopsTheProcess) {
  EXPECT_DEATH(
      {
        struct Bare : ProcessingComponent {
          Bare() : ProcessingComponent(nullptr) {}
          int Enable() { return EnableComponent(true); }
          Handle CreateHandle() const override { return this_; }
          int InitializeHandle(Handle) const override { return 0; }
          int ConfigureHandle(Handle) const override { return 0; }
          int DestroyHandle(Handle) const override { return 0; }
          int handles_needed() const override { return 1; }
          int GetHandleError(Handle) const override { return -1; }
          int dummy_ = 0;
          void* this_ = &dummy_;
        };
        Bare b;
        b.Enable();
      },
      "initialized_ == false");
}

}  // namespace
}  // namespace TavroRTC
