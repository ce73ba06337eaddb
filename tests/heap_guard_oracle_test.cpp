// The guard-check oracle of the test support: a test program in which the
// heap finds damaged guard bytes that no test declared fails at its end,
// with the count and the test it happened in; declared damage must match.
// The cases run this program again as a child with one disabled test each.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

#include "ryx_mem.h"
#include "ryx_test_support.h"

namespace {

// ---- the child programs' tests (run only through the cases below) ----------

TEST(HeapOracleChild, DISABLED_Clean) {
  unsigned char* p = static_cast<unsigned char*>(ryxMalloc(10));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xFF, 10);
  ryxFree(p);
}

TEST(HeapOracleChild, DISABLED_OneByteOverrun) {
  unsigned char* p = static_cast<unsigned char*>(ryxMalloc(10));
  ASSERT_NE(p, nullptr);
  p[10] = 0;  // first tail guard byte: it holds 2
  ryxFree(p);
}

TEST(HeapOracleChild, DISABLED_FloatUnderrun) {
  float* f = static_cast<float*>(ryxMalloc(4 * sizeof(float)));
  ASSERT_NE(f, nullptr);
  f[-1] = 1.0f;  // bytes 00 00 80 3F over head guard bytes 26, 28, 30, 32
  ryxFree(f);
}

TEST(HeapOracleChild, DISABLED_DeclaredDamage) { ryxtest::FreeBlockWithOneDamagedTailByte(10); }

TEST(HeapOracleChild, DISABLED_DeclaredTooLittle) {
  unsigned char* p = static_cast<unsigned char*>(ryxMalloc(10));
  ASSERT_NE(p, nullptr);
  p[10] = p[11] = 0;
  ryxtest::ExpectGuardDamage expect(1);
  ryxFree(p);
}

TEST(HeapOracleChild, DISABLED_DamageInAChildsOutput) {
  const long n = ryxtest::NoteChildGuardDamage(
      "frame 1\nerror, memory out of head bounds  2 to 0\nerror, memory out of tail bounds  4 to 9\nframe 2\n");
  EXPECT_EQ(n, 2);
}

// ---- the oracle seen from outside ------------------------------------------

struct Child {
  int status = -1;
  std::string output;
};

Child RunChild(const std::string& test) {
  std::string cmd = std::string(RYX_TEST_EMULATOR) + " '" + RYX_TEST_SELF +
                    "' --gtest_also_run_disabled_tests --gtest_filter=HeapOracleChild.DISABLED_" + test + " 2>&1";
  Child c;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return c;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) c.output.append(buf, n);
  const int raw = pclose(f);
  c.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return c;
}

TEST(HeapGuardOracle, UndeclaredDamageFailsTheProgramWithItsCount) {
  struct Case {
    const char* test;
    int status;
    const char* says;  // null: no oracle message at all
  };
  const Case cases[] = {
      {"Clean", 0, nullptr},
      {"OneByteOverrun", 1,
       "the guarded heap found 1 damaged guard byte that no test declared (an overrun or underrun of a guarded "
       "block); found during HeapOracleChild.DISABLED_OneByteOverrun: 1"},
      {"FloatUnderrun", 1,
       "the guarded heap found 4 damaged guard bytes that no test declared (an overrun or underrun of a guarded "
       "block); found during HeapOracleChild.DISABLED_FloatUnderrun: 4"},
      {"DeclaredDamage", 0, nullptr},
      // The test itself fails on the count; the program's total keeps out
      // what was declared and found.
      {"DeclaredTooLittle", 1, nullptr},
      {"DamageInAChildsOutput", 1, "the guarded heap found 2 damaged guard bytes that no test declared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    const Child r = RunChild(c.test);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(std::string("[ RUN      ] HeapOracleChild.DISABLED_") + c.test), std::string::npos)
        << r.output;
    if (c.says)
      EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    else
      EXPECT_EQ(r.output.find("the guarded heap found"), std::string::npos) << r.output;
  }
  const Child tooLittle = RunChild("DeclaredTooLittle");
  EXPECT_NE(tooLittle.output.find("damaged guard bytes"), std::string::npos) << tooLittle.output;
  EXPECT_NE(tooLittle.output.find("Which is: 2"), std::string::npos) << tooLittle.output;
}

}  // namespace
