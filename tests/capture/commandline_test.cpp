// The ffmpeg command line's fixed array: parts up to its capacity, and a
// part too many spoils the command instead of overrunning the array.
#include <gtest/gtest.h>

#include "platform/capture/commandline.h"

namespace {

constexpr int capacity = commandline::capacity;

TEST(commandline, partsFitUpToTheCapacityAndOneMoreSpoilsTheCommand) {
  commandline c;
  while (c.count < capacity) c.add({"x"});
  EXPECT_TRUE(c.complete());
  EXPECT_EQ(c.args[capacity], nullptr);
  c.add({"one too many"});
  EXPECT_FALSE(c.complete());
  EXPECT_EQ(c.count, capacity);
  EXPECT_EQ(c.args[capacity], nullptr) << "written past the end";
}

TEST(commandline, aCallThatDoesNotFitAddsNoneOfItsPartsAndLaterOnesAddNothing) {
  commandline c;
  while (c.count < capacity - 1) c.add({"x"});
  c.add({"a", "b"});
  EXPECT_FALSE(c.complete());
  EXPECT_EQ(c.count, capacity - 1);
  EXPECT_EQ(c.args[capacity - 1], nullptr);
  // A part that would fit on its own: the command lacks "a" and "b", so it stays spoilt.
  c.add({"c"});
  EXPECT_FALSE(c.complete());
  EXPECT_EQ(c.args[capacity - 1], nullptr);
}

}  // namespace
