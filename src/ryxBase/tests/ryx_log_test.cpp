// The shared failure lines: the exact texts on the logger and on standard
// output, and the statuses they hand back.
#include "ryx_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ryx_test_support.h"

namespace {

void ExpectLines(ryxtest::LogCapture& cap, const std::vector<std::string>& texts) {
  cap.Stop();
  ASSERT_EQ(cap.lines().size(), texts.size());
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(cap.lines()[i].priority, 6);
    EXPECT_EQ(cap.lines()[i].tag, "LOG_DBG");
    EXPECT_EQ(cap.lines()[i].text, texts[i]);
    out += texts[i];
  }
  EXPECT_EQ(cap.stdoutText(), out);
}

TEST(LogLines, RetValAndPtr) {
  ryxtest::LogCapture cap;
  EXPECT_EQ(ryxLogRet("code/rectify/src/ryx_numerics", 481, 5), 5);
  EXPECT_EQ(ryxLogRet("src/ryxBase/ryx_boxblur", 218, 3), 3);
  EXPECT_EQ(ryxLogRet("x", -1, -2), -2);
  EXPECT_EQ(ryxLogVal("code/rectify/src/ryx_dual_rectif", 1296), 5);
  EXPECT_EQ(ryxLogVal("code/rectify/src/ryx_selfcalibration", 1421, 3), 5);
  ryxLogPtr("src/ryxBase/ryx_resizeTemplate", 1524, nullptr);
  char nullText[32];
  std::snprintf(nullText, sizeof nullText, "%p", static_cast<void*>(nullptr));  // the C library's form
  ExpectLines(cap,
              {"code/rectify/src/ryx_numerics 481 ret=5\n", "src/ryxBase/ryx_boxblur 218 ret=3\n", "x -1 ret=-2\n",
               "code/rectify/src/ryx_dual_rectif 1296 val=0\n", "code/rectify/src/ryx_selfcalibration 1421 val=3\n",
               "src/ryxBase/ryx_resizeTemplate 1524 ptr=" + std::string(nullText) + "\n"});
}

}  // namespace
