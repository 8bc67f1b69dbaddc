// The whole show on the fake, both threads, from the start through the
// staged crash to the failed lock that ends it.
#include <gtest/gtest.h>

#include "tests/wholeshow.h"

namespace {

TEST(fullrun, throughTheCrashToTheEnd) {
  // Both clocks ten times faster than life: a 600 Hz display and a device
  // that plays a 52 ms block in about 5 ms.
  const std::vector<std::string> wrong = playwholeshow({1667, 10, 20, 1200});
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

}  // namespace
