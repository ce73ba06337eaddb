/*
 * Exercises the image copy through ryxImageCopy and its row-range form ryxImageCopyRows, along
 * with the format table lookup. Most tests fill a source with seeded random bytes, call the copy,
 * and compare the destination row by row. Rows that must stay untouched are recognised by the
 * sentinel the destination starts with, so such checks have to run before a successful copy into
 * the same image. Expected statuses are 0 for success, 3 for refused arguments and 4 for an
 * unknown format.
 */
#include "ryx_copy.h"

#include <gtest/gtest.h>

#include "../../ryxBase/tests/ryx_resize_testutil.h"
#include "ryx_test_image.h"
#include "ryx_test_support.h"

namespace {

using rt::TImg;

TEST(ImageFormatInfo, DescriptorTable) {
  struct Case {
    uint32_t f;
    int planes, channels, bytes, ret;
  };
  const Case cases[] = {
      {1, 1, 3, 1, 0},  {2, 1, 3, 1, 0},  {33, 1, 3, 1, 0}, {9, 1, 1, 1, 0},  {18, 1, 1, 1, 0},
      {19, 3, 1, 1, 0}, {35, 3, 1, 1, 0}, {21, 1, 1, 4, 0}, {23, 1, 1, 4, 0}, {25, 1, 1, 4, 0},
      {22, 1, 1, 2, 0}, {24, 1, 1, 2, 0}, {26, 1, 1, 8, 0}, {41, 1, 2, 1, 0}, {52, 1, 4, 2, 0},
      {53, 1, 4, 2, 0}, {8, 1, 1, 1, 4},  {17, 1, 1, 1, 4}, {20, 1, 1, 1, 4}, {4, 1, 1, 1, 4},
  };
  for (const Case& c : cases) {
    KImage im{};
    im.format = c.f;
    // The start value -1 occurs nowhere in the table, so an output left unwritten fails, including
    // for the four codes that return 4 yet report 1, 1, 1.
    int p = -1, ch = -1, b = -1;
    EXPECT_EQ(ryxImageGetFormatInfo(&im, &p, &ch, &b), c.ret) << c.f;
    EXPECT_EQ(p, c.planes) << c.f;
    EXPECT_EQ(ch, c.channels) << c.f;
    EXPECT_EQ(b, c.bytes) << c.f;
  }
}

TEST(ImageCopy, CopiesEveryPlaneRowByRowAndKeepsTheDestinationPadding) {
  for (uint32_t f : {9u, 1u, 19u, 21u, 22u, 26u, 41u, 52u}) {
    TImg src(f, 7, 5, 3);
    TImg dst(f, 7, 5, 11);
    src.Random(f);
    ASSERT_EQ(ryxImageCopy(dst.k(), src.k()), 0) << f;
    const int planes = f == 19 ? 3 : 1;
    for (int p = 0; p < planes; ++p)
      for (int r = 0; r < 5; ++r) EXPECT_EQ(dst.RowBytes(p, r), src.RowBytes(p, r)) << f << " plane " << p;
    EXPECT_TRUE(dst.PaddingIntact()) << f;
  }
}

TEST(ImageCopy, TwoPlaneRowsArePairedAndChromaFollows) {
  TImg src(18, 4, 4);
  TImg dst(18, 4, 4);
  src.Random(1);
  // Both ends round up to a pair, 1 to 2 and 3 to 4; chroma rows are half of that, [1, 2), so
  // chroma row 0 keeps its sentinel.
  ASSERT_EQ(ryxImageCopyRows(dst.k(), src.k(), 1, 3), 0);  // rounded up to [2, 4)
  EXPECT_TRUE(dst.RowIsSentinel(0, 0));
  EXPECT_TRUE(dst.RowIsSentinel(0, 1));
  EXPECT_EQ(dst.RowBytes(0, 2), src.RowBytes(0, 2));
  EXPECT_EQ(dst.RowBytes(0, 3), src.RowBytes(0, 3));
  EXPECT_TRUE(dst.RowIsSentinel(1, 0));
  EXPECT_EQ(dst.RowBytes(1, 1), src.RowBytes(1, 1));
}

TEST(ImageCopy, RefusalsCopyNothing) {
  TImg gray(9, 6, 4);
  TImg grayDst(9, 6, 4);
  gray.Random(2);
  struct Case {
    const char* what;
    KImage dst, src;
    int first, end, ret;
  };
  const KImage noPlane = ryxtest::WithoutPlane(gray.im);
  const KImage otherSize = ryxtest::WithSize(grayDst.im, 5, grayDst.im.height);
  const KImage otherFormat = ryxtest::WithFormat(grayDst.im, 21);
  const Case cases[] = {
      {"end beyond the source", grayDst.im, gray.im, 0, 5, 3},
      {"negative first row", grayDst.im, gray.im, -1, 4, 3},
      {"missing plane", grayDst.im, noPlane, 0, 4, 3},
      {"size mismatch", otherSize, gray.im, 0, 4, 3},
      {"format mismatch", otherFormat, gray.im, 0, 4, 3},
  };
  for (const Case& c : cases) {
    KImage d = c.dst, s = c.src;
    EXPECT_EQ(ryxImageCopyRows(&d, &s, c.first, c.end), c.ret) << c.what;
    // grayDst serves all cases, so a write made by one case would also fail the later ones.
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(grayDst.RowIsSentinel(0, r)) << c.what;
  }
  EXPECT_EQ(ryxImageCopy(nullptr, gray.k()), 3);
  EXPECT_EQ(ryxImageCopy(grayDst.k(), nullptr), 3);
  // Runs last because it fills grayDst and ends its sentinel state.
  EXPECT_EQ(ryxImageCopyRows(grayDst.k(), gray.k(), 0, 4), 0);  // end equal to the height copies all
  EXPECT_EQ(grayDst.RowBytes(0, 3), gray.RowBytes(0, 3));
}

TEST(ImageCopy, MissingPlanesTheFormatNeedsAreRefused) {
  TImg nv(18, 4, 4), nvDst(18, 4, 4);
  nv.Random(3);
  // The descriptor copy still points at nvDst's luma, so the sentinel check below shows that the
  // missing chroma plane is found before any luma row is written.
  KImage noChroma = nvDst.im;
  noChroma.data[1] = nullptr;
  EXPECT_EQ(ryxImageCopy(&noChroma, nv.k()), 3);
  EXPECT_TRUE(nvDst.RowIsSentinel(0, 0));

  TImg planar(19, 4, 3), planarDst(19, 4, 3);
  planar.Random(4);
  KImage noPlane2 = planar.im;
  noPlane2.data[2] = nullptr;
  EXPECT_EQ(ryxImageCopy(planarDst.k(), &noPlane2), 3);
  EXPECT_TRUE(planarDst.RowIsSentinel(0, 0));

  TImg gray(9, 4, 4);
  EXPECT_EQ(ryxImageCopy(gray.k(), nv.k()), 3);  // 18 to 9: format mismatch
}

TEST(ImageCopy, UnknownFormatLogsOneLine) {
  TImg a(17, 4, 4), b(17, 4, 4);
  ryxtest::LogCapture cap;
  EXPECT_EQ(ryxImageCopy(b.k(), a.k()), 4);
  ryxtest::ExpectOneLine(cap, "src/imgproc/ryx_copy 128 ret=4\n");
}

// Passing one image as both arguments has to return 0, not a refusal for shared memory.
TEST(ImageCopy, OntoItselfIsANoOp) {
  TImg a(9, 8, 3, 2);
  a.Random(5);
  const std::vector<uint8_t> before = a.AllBytes();
  EXPECT_EQ(ryxImageCopy(a.k(), a.k()), 0);
  EXPECT_EQ(a.AllBytes(), before);
}

}  // namespace
