// The call's end: work handed in runs once, where the call ends.
#include <gtest/gtest.h>

#include <string>

#include "util/ZRHDSCallScope.h"

namespace {

// Work runs as the outermost call ends, or where the call folds its result
// (closeNow); the call's jobs share one state, none without a call.
TEST(CallScope, WorkRunsAsTheOutermostCallEnds) {
  std::string ran;
  ZRHDSCallScope::atCallEnd([&] { ran += "alone "; });  // no call: at once
  EXPECT_EQ(nullptr, ZRHDSCallScope::shared());
  {
    ZRHDSCallScope call;
    ZRHDSCallScope::atCallEnd([&] { ran += "first "; });
    {
      ZRHDSCallScope inner;
      ZRHDSCallScope::atCallEnd([&] { ran += "second "; });
      ZRHDSCallScope::shared()->recoverySpent = 7;
    }
    EXPECT_EQ("alone ", ran) << "the inner scope leaves it to the call";
    EXPECT_EQ(7, ZRHDSCallScope::shared()->recoverySpent) << "one state per call";
    ZRHDSCallScope::closeNow();
    EXPECT_EQ("alone first second ", ran);
    ZRHDSCallScope::atCallEnd([&] { ran += "third "; });
  }
  EXPECT_EQ("alone first second third ", ran);
  ZRHDSCallScope::atCallEnd([&] { ran += "after"; });
  EXPECT_EQ("alone first second third after", ran);
}

}  // namespace
