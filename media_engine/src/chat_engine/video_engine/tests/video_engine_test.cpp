#include <gtest/gtest.h>
TEST(VideoEngineBuild, Placeholder) {}
