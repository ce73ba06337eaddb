/*
 * Saves tiny images through the bitmap writers, reads the whole file back and compares header
 * fields, palette entries and pixel rows at fixed byte offsets. The field readers index the byte
 * vector directly, so each file test asserts the size of the file before it looks at a field.
 * Calls that must be refused are expected to return 0. The aligned allocator is tested by itself,
 * with no file involved.
 */
#include "ryx_bmp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ryx_test_support.h"

namespace {

std::string TempPath(const char* name) {
  // The process id keeps test processes that run side by side from overwriting each other's file;
  // within one process the names have to differ.
  return testing::TempDir() + "/" + name + std::to_string(getpid()) + ".bmp";
}

std::vector<uint8_t> ReadAll(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

uint32_t U32(const std::vector<uint8_t>& b, size_t o) {
  // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more moved up
  // by 24 does not fit a signed int.
  return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<uint32_t>(b[o + 3]) << 24);
}
uint32_t U16(const std::vector<uint8_t>& b, size_t o) { return b[o] | (b[o + 1] << 8); }

TEST(SaveImg, EightBitHeaderPaletteAndBottomUpRows) {
  // 3x2 pixels in rows of 5 bytes: only the 3 bytes a row holds are written.
  const uint8_t px[] = {1, 2, 3, 99, 99, 4, 5, 6};
  const std::string path = TempPath("g8");
  ASSERT_EQ(ryxSaveImg(path.c_str(), px, 3, 2, 5, 8), 1);
  const auto b = ReadAll(path);
  // 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes make 1078; each
  // 3-byte row is padded to 4.
  ASSERT_EQ(b.size(), 1078u + 4 * 2);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(U32(b, 2), 1086u);
  EXPECT_EQ(U32(b, 6), 0u);
  EXPECT_EQ(U32(b, 10), 1078u);
  EXPECT_EQ(U32(b, 14), 40u);
  EXPECT_EQ(U32(b, 18), 3u);
  EXPECT_EQ(U32(b, 22), 2u);
  EXPECT_EQ(U16(b, 26), 1u);
  EXPECT_EQ(U16(b, 28), 8u);
  // Compression, image size, resolution and colour counts are all left at zero.
  for (size_t o = 30; o < 54; ++o) EXPECT_EQ(b[o], 0) << o;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(b[54 + 4 * i], i);
    EXPECT_EQ(b[55 + 4 * i], i);
    EXPECT_EQ(b[56 + 4 * i], i);
    EXPECT_EQ(b[57 + 4 * i], 0);
  }
  const std::vector<uint8_t> rows(b.begin() + 1078, b.end());
  // The last image row comes first, and the 99s between the source rows must not show up.
  EXPECT_EQ(rows, (std::vector<uint8_t>{4, 5, 6, 0, 1, 2, 3, 0}));
  std::remove(path.c_str());
}

TEST(SaveImg, SixteenBitMasksAndRowLength) {
  std::vector<uint8_t> px(10 * 2, 0x11);
  const std::string path = TempPath("g16");
  ASSERT_EQ(ryxSaveImg(path.c_str(), px.data(), 5, 2, 10, 16), 1);
  const auto b = ReadAll(path);
  // Four 4-byte masks after the 54 header bytes make 70; a row of 5 pixels takes 10 bytes, padded
  // to 12.
  ASSERT_EQ(b.size(), 70u + 12 * 2);
  EXPECT_EQ(U32(b, 10), 70u);
  // Compression 3 says that colour masks follow: 5 bits red, 6 green, 5 blue.
  EXPECT_EQ(U32(b, 30), 3u);
  EXPECT_EQ(U32(b, 54), 0xF800u);
  EXPECT_EQ(U32(b, 58), 0x07E0u);
  EXPECT_EQ(U32(b, 62), 0x001Fu);
  EXPECT_EQ(U32(b, 66), 0u);
  EXPECT_EQ(b[70 + 9], 0x11);
  EXPECT_EQ(b[70 + 10], 0);  // padding
  std::remove(path.c_str());
}

TEST(SaveImg, TwentyFourBitAndRefusals) {
  std::vector<uint8_t> px(3 * 3 * 1, 7);
  const std::string path = TempPath("g24");
  ASSERT_EQ(ryxSaveImg(path.c_str(), px.data(), 3, 1, 9, 24), 1);
  const auto b = ReadAll(path);
  ASSERT_EQ(b.size(), 54u + 12);
  EXPECT_EQ(U32(b, 10), 54u);
  EXPECT_EQ(U32(b, 30), 0u);
  std::remove(path.c_str());
  EXPECT_EQ(ryxSaveImg("/nonexistent-dir/x.bmp", px.data(), 3, 1, 9, 24), 0);
  EXPECT_EQ(ryxSaveImg(path.c_str(), px.data(), 3, 1, 9, 12), 0);
  EXPECT_EQ(ryxSaveImg(path.c_str(), px.data(), 0, 1, 9, 8), 0);
  EXPECT_EQ(ryxSaveImg(path.c_str(), px.data(), 3, -1, 9, 8), 0);
  EXPECT_EQ(ryxSaveImg(path.c_str(), px.data(), 3, 1, 2, 8), 0);  // step shorter than a row
  EXPECT_EQ(ryxSaveImg(path.c_str(), nullptr, 3, 1, 3, 8), 0);
}

TEST(SaveBmpInt, ScalingTable) {
  struct Case {
    int divisor;
    std::vector<int> in;
    std::vector<uint8_t> out;
  };
  // Expected is value * 255 / divisor, truncated and clamped to 0..255: 500 over 1000 gives 127.5,
  // stored as 127. Divisor 0 gives zeros.
  const Case cases[] = {
      {1, {2, -3, 0}, {255, 0, 0}},
      {-1, {-1, 1, 0}, {255, 0, 0}},
      {0, {5, 100, -7}, {0, 0, 0}},
      {1000, {500, 1000, 2147483647}, {127, 255, 255}},  // 64-bit product
  };
  const std::string path = TempPath("int");
  for (const Case& c : cases) {
    ASSERT_EQ(SaveBmp_Int(path.c_str(), c.in.data(), 3, 1, c.divisor), 1);
    const auto b = ReadAll(path);
    ASSERT_EQ(b.size(), 1078u + 4);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 1078, b.begin() + 1081), c.out) << c.divisor;
    EXPECT_EQ(b[1081], 0);
  }
  std::remove(path.c_str());
  const int v[1] = {1};
  EXPECT_EQ(SaveBmp_Int("/nonexistent-dir/x.bmp", v, 1, 1, 1), 0);
}

TEST(AlignedMalloc, AlignmentAndRefusals) {
  for (size_t a : {1u, 8u, 64u, 4096u}) {
    uint8_t* p = static_cast<uint8_t*>(aligned_malloc(100, a));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % a, 0u);
    for (int i = 0; i < 100; ++i) p[i] = static_cast<uint8_t>(i);
    aligned_free(p);
  }
  EXPECT_EQ(aligned_malloc(100, 0), nullptr);
  EXPECT_EQ(aligned_malloc(100, 48), nullptr);
  // The size plus room for the alignment would wrap around here.
  EXPECT_EQ(aligned_malloc(SIZE_MAX - 10, 64), nullptr);
  aligned_free(nullptr);
}

}  // namespace
