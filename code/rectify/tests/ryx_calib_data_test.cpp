/*
 * Checks the loading, adapting and evaluating of a stereo camera calibration record. Fixtures
 * build one set of named fields and write it as a pair-swapped binary blob or as JSON; the tests
 * then read it back through the low-level readers, the per-pass adapter and the rule-driven
 * loader, and compare record, status and log text. Output buffers are mostly pre-filled with
 * marker bytes, so a field left alone can be told from a field written. Later tests feed
 * hand-computed numbers to the size, rotation, undistortion and match helpers. Log checks depend
 * on a capture object being created before the call under test.
 */
#include "ryx_calib_data.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calib_fixtures.h"
#include "ryx_mem.h"
#include "ryx_test_support.h"

#if RYX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#endif

namespace {

using ryxtest::CalibFields;
using ryxtest::TempFile;

// Deliberately this short value and not the full constant: expected angles are compared to within
// 1e-15, and for 3 degrees the two values of pi already differ by about 9e-10 radians.
const double kPi = 3.1415926;

// Reinterprets bytes that are already in the record's own layout, so no pair exchange happens
// here, unlike calibFromBlob, which takes the stored form. The vector must hold at least
// sizeof(_CALIBRATION_DATA) bytes, because the copy does not look at its size.
_CALIBRATION_DATA FromWorkBytes(const std::vector<uint8_t>& b) {
  _CALIBRATION_DATA c;
  std::memcpy(&c, b.data(), sizeof c);
  return c;
}

// The record's fields against the named fields they were built from.
void ExpectRecordFields(const _CALIBRATION_DATA& c, const CalibFields& f) {
  EXPECT_STREQ(c.version, f.version.c_str());
  // The fixture keeps matrices flat in row order, so i / 3 is the row and i % 3 the column: i = 5
  // compares [1][2], the principal point's row. Values are compared exactly, since the stored form
  // moves bytes and does no arithmetic.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(c.IntrinsicsL[i / 3][i % 3], f.intrinsicsL[i]) << i;
    EXPECT_EQ(c.IntrinsicsR[i / 3][i % 3], f.intrinsicsR[i]) << i;
    EXPECT_EQ(c.RectRotationL[i / 3][i % 3], f.rectRotationL[i]) << i;
    EXPECT_EQ(c.RectRotationR[i / 3][i % 3], f.rectRotationR[i]) << i;
    EXPECT_EQ(c.RotationMatrixL2R[i / 3][i % 3], f.rotationMatrixL2R[i]) << i;
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(c.DistortionsL[i], f.distortionsL[i]) << i;
    EXPECT_EQ(c.DistortionsR[i], f.distortionsR[i]) << i;
  }
  // Projections are 3 x 4, hence the divisor 4: i = 6 is element [1][2], the same element that the
  // crop test further down reads as projectionL[6].
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(c.ProjectionL[i / 4][i % 4], f.projectionL[i]) << i;
    EXPECT_EQ(c.ProjectionR[i / 4][i % 4], f.projectionR[i]) << i;
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c.RotationAngleL2R[i], f.rotationAngleL2R[i]) << i;
    EXPECT_EQ(c.TranslationL2R[i], f.translationL2R[i]) << i;
  }
  EXPECT_EQ(c.baselineLength, f.baselineLength);
  EXPECT_EQ(c.reserved1, f.reservedWord);
  EXPECT_EQ(c.CalibWidthL, f.calibWidthL);
  EXPECT_EQ(c.CalibHeightL, f.calibHeightL);
  EXPECT_EQ(c.CalibWidthR, f.calibWidthR);
  EXPECT_EQ(c.CalibHeightR, f.calibHeightR);
}

// A logged text: `before`, a line number, `after`.
struct Message {
  std::string before, after;
  bool Matches(const std::string& text) const {
    // The length test must come first. It keeps prefix and suffix from overlapping in a short text
    // and keeps the unsigned subtractions below from wrapping; the + 1 demands at least one
    // character between them. With a prefix of 10 and a suffix of 3 characters, the shortest
    // accepted text has 14.
    if (text.size() < before.size() + after.size() + 1) return false;
    if (text.compare(0, before.size(), before) != 0) return false;
    if (text.compare(text.size() - after.size(), after.size(), after) != 0) return false;
    // What remains between prefix and suffix must consist of decimal digits. The value itself is
    // not compared, so these checks survive a change of line numbers in the library; the tests
    // that pin the exact number compare whole strings instead.
    const std::string digits = text.substr(before.size(), text.size() - before.size() - after.size());
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  }
};

// One log line: logger priority 6 and tag LOG_DBG, the same text on stdout.
void ExpectLogged(ryxtest::LogCapture& cap, const Message& m) {
  bool inLog = false;
  std::string stdoutCopy;
  // Other lines may stand before or after the wanted one, since a failing call can log at more
  // than one level. If several match, the last one is looked up on stdout.
  for (const auto& l : cap.lines()) {
    if (l.priority == 6 && l.tag == "LOG_DBG" && m.Matches(l.text)) {
      inLog = true;
      stdoutCopy = l.text;
    }
  }
  // A failed ASSERT leaves this helper only, not the calling test. It skips the stdout check,
  // which would otherwise search for an empty string and pass.
  ASSERT_TRUE(inLog) << m.before << "<line>" << m.after;
  EXPECT_NE(cap.stdoutText().find(stdoutCopy), std::string::npos) << stdoutCopy;
}

// The reader's wording differs from the adapter's below in punctuation: "in file:" with a colon
// and no comma before "in line". The two builders cannot be merged without losing that
// distinction.
Message ReaderMessage(const std::string& what) {
  return {"RECTIFY_LOG: [FATAL ERROR] " + what + " in file: code/rectify/src/ryx_selfcalibration in line ", ".\n"};
}

Message AdapterMessage(const std::string& what) {
  return {"RECTIFY_LOG: [FATAL ERROR] " + what + " in file code/rectify/src/ryx_other_process, in line ", ".\n"};
}

// The short form of a failure line: path, line number, then the status, with no "[FATAL ERROR]"
// text. It is expected where the adapter itself rejects its input with status 3, such as a file
// that is too short.
const Message kAdapterRet3 = {"code/rectify/src/ryx_other_process ", " ret=3\n"};

// ---- stored form --------------------------------------------------------------

TEST(PairExchange, IsItsOwnInverseAndLeavesAnOddLastByte) {
  const std::vector<uint8_t> src = ryxtest::RandomBytes(889, 5);
  // Two different fill values, so a byte the exchange leaves alone shows which buffer it belongs
  // to. The length 889 is 444 full pairs plus one byte without a partner.
  std::vector<uint8_t> once(889, 0xAB), twice(889, 0xCD);
  // Both functions perform the same exchange of neighbouring bytes, so the second undoes the
  // first: bytes 886 and 887 trade places and then trade back.
  param_encryptt(src.data(), once.data(), 889);
  param_encryptb(once.data(), twice.data(), 889);
  EXPECT_EQ(once[886], src[887]);
  EXPECT_EQ(once[887], src[886]);
  EXPECT_EQ(once[888], 0xAB);  // odd last byte not written
  EXPECT_EQ(std::vector<uint8_t>(twice.begin(), twice.begin() + 888),
            std::vector<uint8_t>(src.begin(), src.begin() + 888));
  EXPECT_EQ(std::vector<uint8_t>(once.begin(), once.begin() + 888),
            ryxtest::SwapPairs(std::vector<uint8_t>(src.begin(), src.begin() + 888)));

  // Source and destination are the same buffer here. The exchange has to hold one byte of a pair
  // before overwriting it; a plain read-then-write per byte would duplicate one of the two. The
  // result must equal the out-of-place one.
  std::vector<uint8_t> inPlace = src;
  param_encryptt(inPlace.data(), inPlace.data(), 888);
  EXPECT_EQ(std::vector<uint8_t>(inPlace.begin(), inPlace.begin() + 888),
            std::vector<uint8_t>(once.begin(), once.begin() + 888));
  // With length 1 there is no full pair, so the output keeps its 1.
  uint8_t one = 9, out = 1;
  param_encryptt(&one, &out, 1);
  EXPECT_EQ(out, 1);
}

TEST(CalibBlob, EveryFieldSurvivesTheStoredFormAtEachSize) {
  CalibFields f;
  // The values set here are exact in binary floating point, so they can be compared with EXPECT_EQ
  // after the round trip.
  f.afShotDistancesL = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f};
  f.optimizedDistortionsR[5][7] = -0.75;
  // The record takes the first 888 bytes at each size, so the same fields are expected three
  // times. The largest size ends with the second appendix: 1360 + 848 = 2208.
  for (size_t size : {888u, 1360u, 2208u}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> blob = ryxtest::CalibBlob(f, size);
    ASSERT_EQ(blob.size(), size);
    _CALIBRATION_DATA c;
    calibFromBlob(blob.data(), c);
    ExpectRecordFields(c, f);
    if (size == 2208) {
      _CALIB_DATA_APPENDENT2_ a2;
      // calibFromBlob yields the record alone, so the appendix is restored by hand. Starting at
      // the even offset 1360 with the even length 848 keeps the pairs aligned with those of the
      // whole blob; an odd offset would join bytes of different pairs.
      param_encryptt(blob.data() + 1360, reinterpret_cast<uint8_t*>(&a2), 848);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(a2.AFShotDistancesL[i], f.afShotDistancesL[i]);
      // Slots the fixture was not told to set carry the defaults: -1 for a shot distance, 0 for a
      // distortion coefficient.
      EXPECT_EQ(a2.AFShotDistancesR[0], -1.0f);
      EXPECT_EQ(a2.OptimizedDistortionsR[5][7], -0.75);
      EXPECT_EQ(a2.OptimizedDistortionsL[0][0], 0.0);
    }
  }
}

TEST(CalibBlob, AppendixTwoDefaults) {
  _CALIB_DATA_APPENDENT2_ a2;
  // A non-zero fill is needed because some defaults are zero: on zeroed memory, a distortion array
  // that was never written would still pass. Bytes of 0x55 form positive doubles, so one leftover
  // slot makes the sum below differ from 0.
  std::memset(&a2, 0x55, sizeof a2);
  calibAppendix2Defaults(a2);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(a2.AFShotDistancesL[i], -1.0f);
    EXPECT_EQ(a2.AFShotDistancesR[i], -1.0f);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(a2.OptimizedDistortionsL[i][j] + a2.OptimizedDistortionsR[i][j], 0.0);
  }
}

// ---- .bin reader --------------------------------------------------------------

TEST(ReadCalibBinFile, StatusTableWithMessages) {
  const std::vector<uint8_t> bytes = ryxtest::CalibBlob(CalibFields(), 1360);
  const TempFile good("calib.bin", bytes);
  const TempFile empty("empty.bin", std::vector<uint8_t>());
  const std::string missing = testing::TempDir() + "/no_such_calib.bin";

  {
    uint8_t* data = nullptr;
    int size = -1;
    ASSERT_EQ(readCalibBinFile(good.path(), &data, size), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 1360);
    // The buffer is the file byte for byte, still in stored form; undoing the pair exchange is
    // left to whoever turns it into a record.
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), bytes);
    // On success the caller owns the buffer and releases it with free, matching the malloc named
    // in the reader's own message.
    std::free(data);
  }
  struct Case {
    const char* name;
    std::string path;
    bool presetPointer;
    bool failAlloc;
    int status;
    Message message;
  };
  // The rows cover the reader's refusals: an output pointer already in use, a path that does not
  // open, an empty file, and a failed allocation. A directory gets the same status and text as a
  // missing file.
  const Case cases[] = {
      {"pointer not null", good.path(), true, false, 3, ReaderMessage("*pdata is not null!")},
      {"missing file", missing, false, false, 18, ReaderMessage("open file failed!")},
      {"empty file", empty.path(), false, false, 2, ReaderMessage("dataSize is 0!")},
      {"allocation", good.path(), false, true, 5, ReaderMessage("malloc failed!")},
      {"directory", testing::TempDir(), false, false, 18, ReaderMessage("open file failed!")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t marker = 0;
    uint8_t* data = c.presetPointer ? &marker : nullptr;
    // The size starts at an impossible value and the pointer at a known one, so the checks after
    // the call prove that a failure writes neither output.
    int size = -7;
    ryxtest::LogCapture cap;
    if (c.failAlloc) ryxTestSetAllocFailure(1);
    EXPECT_EQ(readCalibBinFile(c.path, &data, size), c.status);
    // The allocation failure is shared state outside this test, so it is cleared right after the
    // call, before the checks and before the next row runs.
    ryxTestResetAllocFailure();
    EXPECT_EQ(data, c.presetPointer ? &marker : nullptr);
    EXPECT_EQ(size, -7);
    ExpectLogged(cap, c.message);
  }
}

// ---- .json reader -------------------------------------------------------------

class ParseJson : public testing::Test {
 protected:
  // Parses text into records pre-filled with a marker pattern.
  int Parse(const std::string& text) {
    const TempFile file("calib.json", text);
    std::memset(&calib, 0x7F, sizeof calib);
    // The parser does not set defaults for the optional arrays; the caller does, before the call.
    // Because this runs for each Parse, values from an earlier text cannot show up in a later
    // check. The other two records get byte patterns that stand for "not written".
    calibAppendix2Defaults(app2);
    std::memset(&app1, 0x33, sizeof app1);
    return parseCalibDataFromJson(file.path(), calib, &app1, app2);
  }
  CalibFields f;
  _CALIBRATION_DATA calib;
  _CALIB_DATA_APPENDENT1_ app1;
  _CALIB_DATA_APPENDENT2_ app2;
};

TEST_F(ParseJson, ReadsEveryKeyAndKeepsWhatJsonDoesNotCarry) {
  ASSERT_EQ(Parse(ryxtest::CalibJson(f)), 0);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(calib.IntrinsicsL[i / 3][i % 3], f.intrinsicsL[i]);
    EXPECT_EQ(calib.IntrinsicsR[i / 3][i % 3], f.intrinsicsR[i]);
    EXPECT_EQ(calib.RotationMatrixL2R[i / 3][i % 3], f.rotationMatrixL2R[i]);
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(calib.DistortionsR[i], f.distortionsR[i]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(calib.TranslationL2R[i], f.translationL2R[i]);
  EXPECT_EQ(calib.RotationAngleL2R[2], f.rotationAngleL2R[2]);
  // The JSON has no baseline key in this form; the length is derived from the translation vector.
  // Its components have magnitudes 12, 0.125 and 0.0625, whose squares are the three terms here. A
  // few units of rounding are allowed because of the square root.
  EXPECT_DOUBLE_EQ(calib.baselineLength, std::sqrt(144.0 + 0.015625 + 0.00390625));
  EXPECT_EQ(calib.CalibWidthL, 4000);
  EXPECT_EQ(calib.CalibHeightR, 3000);
  // Not part of the JSON form: left as the caller had them.
  uint8_t marker[sizeof calib.ProjectionL];
  std::memset(marker, 0x7F, sizeof marker);
  EXPECT_EQ(std::memcmp(calib.ProjectionL, marker, sizeof marker), 0);
  EXPECT_EQ(std::memcmp(calib.version, marker, sizeof calib.version), 0);
  // The first appendix is handed to the parser but comes back untouched, so its 0x33 fill must be
  // intact.
  for (uint8_t b : app1.data) ASSERT_EQ(b, 0x33);
  // Without the optional arrays the appendix keeps its defaults.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(app2.AFShotDistancesL[i], -1.0f);
  EXPECT_EQ(app2.OptimizedDistortionsL[2][3], 0.0);
}

// Keys are found whatever their case, as producers write them.
TEST_F(ParseJson, KeysAreMatchedWithoutRegardToCase) {
  // Rewrites key names in place and leaves string values alone. The text keeps its length, so
  // positions found earlier stay valid while letters change.
  const auto recase = [](std::string text, int (*to)(int)) {
    // Only the key names: every quoted text followed by a colon.
    for (size_t q = text.find('"'); q != std::string::npos; q = text.find('"', q + 1)) {
      const size_t end = text.find('"', q + 1);
      if (end == std::string::npos) break;
      // A quoted text counts as a key when a colon follows its closing quote directly, as in
      // "CalibWidthL": 4000. The character passes through unsigned char because tolower and
      // toupper are undefined for negative values.
      if (text.compare(end + 1, 1, ":") == 0)
        for (size_t i = q + 1; i < end; ++i) text[i] = static_cast<char>(to(static_cast<unsigned char>(text[i])));
      // Continuing from the closing quote matters: the loop looks for the next quote after q, so a
      // closing quote is not taken for the start of another text.
      q = end;
    }
    return text;
  };
  f.afShotDistancesL = {1, 2, 3, 4, 5, 6};
  f.optimizedDistortionsR[2][5] = 0.25;
  ryxtest::CalibJsonOptions o;
  // The optional arrays are included and given non-default values, so an optional key that was not
  // recognised would show as -1 or 0 instead of silently passing.
  o.optionalArrays = true;
  const std::string text = ryxtest::CalibJson(f, o);
  struct Case {
    const char* name;
    int (*to)(int);
  };
  for (const Case& c : {Case{"lower case", [](int ch) { return std::tolower(ch); }},
                        Case{"upper case", [](int ch) { return std::toupper(ch); }},
                        Case{"each letter flipped", [](int ch) { return std::isupper(ch) ? std::tolower(ch) : std::toupper(ch); }}}) {
    SCOPED_TRACE(c.name);
    const std::string recased = recase(text, c.to);
    // Guards the test itself: if the recasing changed nothing, the parse below would succeed
    // without proving anything about case.
    ASSERT_NE(recased, text);
    ASSERT_EQ(Parse(recased), 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(calib.IntrinsicsL[i / 3][i % 3], f.intrinsicsL[i]);
    EXPECT_EQ(calib.DistortionsR[7], f.distortionsR[7]);
    EXPECT_EQ(calib.TranslationL2R[1], f.translationL2R[1]);
    EXPECT_EQ(calib.CalibHeightR, f.calibHeightR);
    EXPECT_EQ(app2.AFShotDistancesL[5], 6.0f);
    EXPECT_EQ(app2.OptimizedDistortionsR[2][5], 0.25);
  }
}

TEST_F(ParseJson, OptionalArraysFillAtMostTheirSlots) {
  f.afShotDistancesR = {10, 20, 30, 40, 50, 60};
  f.optimizedDistortionsL[1][2] = 0.5;
  f.optimizedDistortionsR[5][7] = -2;
  ryxtest::CalibJsonOptions o;
  o.optionalArrays = true;
  // Raw text replaces the generated value of a key. Eight entries are offered for six slots, so 7
  // and 8 must be dropped and not run into the array that follows.
  o.raw["AFShotDistancesL"] = "[1, 2, 3, 4, 5, 6, 7, 8]";
  ASSERT_EQ(Parse(ryxtest::CalibJson(f, o)), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(app2.AFShotDistancesL[i], i + 1.0f);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(app2.AFShotDistancesR[i], 10.0f * (i + 1));
  EXPECT_EQ(app2.OptimizedDistortionsL[1][2], 0.5);
  EXPECT_EQ(app2.OptimizedDistortionsR[5][7], -2.0);

  // A short array fills its first slots; a malformed one counts as absent.
  o.raw["AFShotDistancesL"] = "[7, 8]";
  o.raw["AFShotDistancesR"] = "[1, \"x\", 3]";
  // One short row disqualifies the whole matrix, including its complete first row: [0][0] stays 0
  // and does not become 1. The same holds for the list above, whose leading 1 is not taken because
  // a string follows it. A list that is merely short, such as [7, 8], is used as far as it goes.
  o.raw["OptimizedDistortionsL"] = "[[1, 2, 3, 4, 5, 6, 7, 8], [1, 2, 3]]";
  ASSERT_EQ(Parse(ryxtest::CalibJson(f, o)), 0);
  EXPECT_EQ(app2.AFShotDistancesL[0], 7.0f);
  EXPECT_EQ(app2.AFShotDistancesL[1], 8.0f);
  EXPECT_EQ(app2.AFShotDistancesL[2], -1.0f);
  EXPECT_EQ(app2.AFShotDistancesR[0], -1.0f);
  EXPECT_EQ(app2.OptimizedDistortionsL[0][0], 0.0);
}

TEST_F(ParseJson, EachMissingKeyIsStatus18WithItsMessageAndEarlierKeysStayWritten) {
  // The order of this list is the order in which the parser takes the keys, and the index
  // comparisons at the end of the loop depend on it.
  const char* keys[] = {"IntrinsicsL", "IntrinsicsR",  "DistortionsL", "DistortionsR",
                        "RotationMatrixL2R", "RotationAngleL2R", "TranslationL2R", "CalibWidthL",
                        "CalibHeightL", "CalibWidthR", "CalibHeightR"};
  for (int k = 0; k < 11; ++k) {
    SCOPED_TRACE(keys[k]);
    ryxtest::CalibJsonOptions o;
    o.omit = keys[k];
    ryxtest::LogCapture cap;
    EXPECT_EQ(Parse(ryxtest::CalibJson(f, o)), 18);
    ExpectLogged(cap, ReaderMessage(std::string("no key ") + keys[k] + "!"));
    // The parser stops at the first missing key, so exactly one line is logged.
    EXPECT_EQ(cap.lines().size(), 1u);
    // Keys before the missing one are written, later ones are not.
    EXPECT_EQ(calib.IntrinsicsL[0][0] == f.intrinsicsL[0], k > 0);
    // TranslationL2R is entry 6. With k = 6 it is the missing key itself and stays unwritten, so
    // it is expected from k = 7 on. Comparing two booleans checks both directions: written when it
    // should be, and left as the marker when not.
    EXPECT_EQ(calib.TranslationL2R[0] == f.translationL2R[0], k > 6);
    EXPECT_EQ(calib.CalibWidthR == f.calibWidthR, k > 9);
  }
}

TEST_F(ParseJson, MalformedValuesAndTextCountAsMissingKeys) {
  struct Case {
    const char* key;
    const char* value;
  };
  // Required values must have the exact shape and type: three full rows, eight coefficients, three
  // numbers, a bare integer. Too few entries, a null, a quoted number or a scalar in place of a
  // list end in the same status and message as an absent key, unlike the optional arrays, which
  // fall back to defaults.
  const Case cases[] = {
      {"IntrinsicsL", "[[1, 0, 2], [0, 1, 3]]"},
      {"IntrinsicsR", "[[1, 0, 2], [0, 1], [0, 0, 1]]"},
      {"DistortionsL", "[1, 2, 3, 4, 5, 6, 7]"},
      {"DistortionsR", "\"none\""},
      {"RotationAngleL2R", "[1, null, 3]"},
      {"TranslationL2R", "3"},
      {"CalibHeightL", "\"3000\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ryxtest::CalibJsonOptions o;
    o.raw[c.key] = c.value;
    ryxtest::LogCapture cap;
    EXPECT_EQ(Parse(ryxtest::CalibJson(f, o)), 18);
    ExpectLogged(cap, ReaderMessage(std::string("no key ") + c.key + "!"));
  }
  // The third text holds a complete IntrinsicsL but lacks the closing brace, and the complaint
  // still names IntrinsicsL. The document has to parse as a whole before a key is taken from it.
  for (const char* text : {"", "{", "{\"IntrinsicsL\": [[1, 0, 2], [0, 1, 3], [0, 0, 1]]", "not json"}) {
    ryxtest::LogCapture cap;
    EXPECT_EQ(Parse(text), 18) << text;
    ExpectLogged(cap, ReaderMessage("no key IntrinsicsL!"));
  }
  ryxtest::LogCapture cap;
  EXPECT_EQ(parseCalibDataFromJson(testing::TempDir() + "/missing.json", calib, nullptr, app2), 18);
  ExpectLogged(cap, ReaderMessage("open file failed!"));
}

TEST(CalibCharTable, MapsInOnePassAndShipsAsIdentity) {
  // Each character is looked up once in its original form: a becomes b and is not then turned into
  // c. Applying the pairs one after the other over the whole string would give "ccccc".
  std::string text = "abcab";
  calibMapChars(text, {{'a', 'b'}, {'b', 'c'}});
  EXPECT_EQ(text, "bccbc");
  std::string all;
  // Runs through the byte values 1 to 255, including those that are negative as a signed char, to
  // show that the built-in table changes none of them.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string mapped = all;
  calibApplyCharTable(mapped);
  EXPECT_EQ(mapped, all);
}

// ---- per-pass reader and adapter ------------------------------------------------

class InsParas : public testing::Test {
 protected:
  // Sets up a call that succeeds: both image planes non-null, equal 360 x 270 sizes and zero tilt
  // readings. Each test then alters just what it examines.
  void SetUp() override {
    std::memset(&engine, 0, sizeof engine);
    const ryxtest::Mat33 kl = ryxtest::CameraMatrix(400.3, 401.7, 181.2, 134.9);
    const ryxtest::Mat33 kr = ryxtest::CameraMatrix(398.6, 402.2, 178.8, 136.1);
    std::memcpy(engine.IntrinsicsL, kl.data(), sizeof engine.IntrinsicsL);
    std::memcpy(engine.IntrinsicsR, kr.data(), sizeof engine.IntrinsicsR);
    engine.RotationAngleL2R[0] = 1;
    engine.RotationAngleL2R[1] = 2;
    engine.RotationAngleL2R[2] = 3;
    std::memset(&params, 0, sizeof params);
    params.imgL = planeL;
    params.imgR = planeR;
    params.srcWidthL = 360;
    params.srcHeightL = 270;
    params.imgWidthL = params.imgWidthR = 360;
    params.imgHeightL = params.imgHeightR = 270;
    params.scale = 0.5;
    // A mounting angle of 90 is the base case because there the caller's own camera values are
    // kept. The small numbers 11 to 14 below therefore survive unless a test changes the angle.
    params.camera_structure = 90;
    std::memset(&ins, 0, sizeof ins);
    ins.fxL = 11, ins.fyL = 12, ins.cxL = 13, ins.cyL = 14;
    blob = ryxtest::CalibBlob(fields, 2208);
    std::memset(&out, 0, sizeof out);
  }
  // With a non-null b the calibration comes from memory; with a null b it comes from the file that
  // info names. Both null is an error.
  int Run(uint8_t* b, DualCamCalibInfo* info) {
    return get_insparas_diff_size(&engine, b, &params, &out, &ins, info);
  }
  // The engine's priors may be adjusted while a call runs, yet must read 1, 2, 3 afterwards, on
  // failing exits too. Otherwise an adjustment would add up from pass to pass.
  void ExpectAnglesRestored() {
    EXPECT_EQ(engine.RotationAngleL2R[0], 1.0f);
    EXPECT_EQ(engine.RotationAngleL2R[1], 2.0f);
    EXPECT_EQ(engine.RotationAngleL2R[2], 3.0f);
  }
  StruSelfCalibEngine engine;
  Ryx_rectifyParasPreview_in params;
  Ins_para_S ins;
  _CALIBRATION_DATA out;
  CalibFields fields;
  std::vector<uint8_t> blob;
  uint8_t planeL[4] = {}, planeR[4] = {};
};

TEST_F(InsParas, AnglePriorsByMountingRange) {
  struct Case {
    int m;
    double r0, r1;  // degrees, before the factor pi / 180
  };
  // m = 100: theta = 10 degrees, s' = +sin; m = 30: theta = 30, s' = -sin.
  const double s10 = std::sin(10 * kPi / 180), c10 = std::cos(10 * kPi / 180);
  const double s30 = std::sin(30 * kPi / 180), c30 = std::cos(30 * kPi / 180);
  // The first four rows are exact quarter turns of the priors a0 = 1, a1 = 2. The last two must
  // join on to them: at theta = 0 the row for 100 becomes (-2, 1), the row for 90, and the row for
  // 30 becomes (-1, -2), the row for 0. For 30 the first value is -1 - 0.866 = -1.866 degrees.
  const Case cases[] = {
      {90, -2, 1},  {180, 1, 2},  {270, 2, -1}, {0, -1, -2},
      {100, s10 * 1 - c10 * 2, c10 * 1 + s10 * 2}, {30, -s30 * 2 - c30 * 1, -c30 * 2 + s30 * 1},
  };
  for (const Case& c : cases) {
    params.camera_structure = c.m;
    ASSERT_EQ(Run(blob.data(), nullptr), 0) << c.m;
    EXPECT_NEAR(ins.rotAngle[0], c.r0 * kPi / 180, 1e-15) << c.m;
    EXPECT_NEAR(ins.rotAngle[1], c.r1 * kPi / 180, 1e-15) << c.m;
    EXPECT_NEAR(ins.rotAngle[2], -3 * kPi / 180, 1e-15) << c.m;
  }
  // m = 200: r = 20, theta = 20 degrees, s' = +sin (m > 180).
  params.camera_structure = 200;
  // In numbers, the angles are 0.940 + 0.684 = 1.624 and 1.879 - 0.342 = 1.537 degrees; at theta =
  // 0 they would be the (1, 2) of the row for 180.
  ASSERT_EQ(Run(blob.data(), nullptr), 0);
  const double s20 = std::sin(20 * kPi / 180), c20 = std::cos(20 * kPi / 180);
  EXPECT_NEAR(ins.rotAngle[0], (c20 * 1 + s20 * 2) * kPi / 180, 1e-15);
  EXPECT_NEAR(ins.rotAngle[1], (c20 * 2 - s20 * 1) * kPi / 180, 1e-15);
  ExpectAnglesRestored();
}

TEST_F(InsParas, SmallTiltReadingsAdjustTheAnglesForThisCallOnly) {
  // Reading 8 is subtracted from the first prior and reading 0 is added to the second; both values
  // are exact as floats, which the 1e-15 tolerance below relies on.
  params.tiltReadings[8] = 0.5f;
  params.tiltReadings[0] = 0.25f;
  ASSERT_EQ(Run(blob.data(), nullptr), 0);
  // m = 90: rotAngle = (-a1, a0) with a0 = 1 - 0.5, a1 = 2 + 0.25.
  EXPECT_NEAR(ins.rotAngle[0], -2.25 * kPi / 180, 1e-15);
  EXPECT_NEAR(ins.rotAngle[1], 0.5 * kPi / 180, 1e-15);
  ExpectAnglesRestored();
  // The two small readings are still set, so the result returning to -2 from -2.25 shows that a
  // single large reading switches off the whole adjustment, not just its own share.
  params.tiltReadings[31] = 5.0f;  // one large reading: no adjustment
  ASSERT_EQ(Run(blob.data(), nullptr), 0);
  EXPECT_NEAR(ins.rotAngle[0], -2 * kPi / 180, 1e-15);
  ExpectAnglesRestored();
}

TEST_F(InsParas, BlobIsReadAsStoredAndCompletesTheIntrinsics) {
  ASSERT_EQ(Run(blob.data(), nullptr), 0);
  ExpectRecordFields(out, fields);  // no crop for a blob
  // The scaled size is the image size times params.scale: 360 * 0.5 = 180 and 270 * 0.5 = 135.
  EXPECT_EQ(ins.scaledWidth, 180);
  EXPECT_EQ(ins.scaledHeight, 135);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ins.baseline[i], fields.translationL2R[i]);
  // m = 90: the caller's camera values stay.
  EXPECT_EQ(ins.fxL, 11);
  EXPECT_EQ(ins.cyL, 14);
}

TEST_F(InsParas, AspectRatioDecidesTheCameraValuesAtNoTurnAndHalfTurn) {
  params.camera_structure = 180;
  ASSERT_EQ(Run(blob.data(), nullptr), 0);  // 4:3: engine values in single precision
  EXPECT_EQ(ins.fxL, static_cast<float>(400.3));
  EXPECT_EQ(ins.fyL, static_cast<float>(401.7));
  EXPECT_EQ(ins.cyR, static_cast<float>(136.1));
  // The 4:3 case must run before the 16:9 one. It leaves the engine's fy at 401.7, whereas the
  // next call overwrites it with fx for good; in the reverse order fyL would come out as 400.3.
  EXPECT_EQ(engine.IntrinsicsL[4], 401.7);

  params.camera_structure = 0;
  params.imgWidthL = params.imgWidthR = 420;
  params.imgHeightL = params.imgHeightR = 236;
  ASSERT_EQ(Run(blob.data(), nullptr), 0);  // 16:9: fy := fx, kept in the engine
  EXPECT_EQ(engine.IntrinsicsL[4], 400.3);
  EXPECT_EQ(engine.IntrinsicsR[4], 398.6);
  EXPECT_EQ(ins.fxL, static_cast<float>(400.3));
  EXPECT_EQ(ins.fyL, static_cast<float>(400.3));
  // Precision depends on the branch. Here the centres arrive as full doubles while the focal
  // lengths are rounded to float; in the 4:3 call above, cyR was rounded as well. The exact
  // comparisons pin this.
  EXPECT_EQ(ins.cxL, 181.2);
  EXPECT_EQ(ins.cyR, 136.1);

  std::memset(&ins, 0, sizeof ins);
  ins.fxL = 99;
  // Left is now 500 / 236 = 2.12 and right 420 / 236 = 1.78. With no common ratio the call still
  // succeeds, but the caller's 99 has to stay.
  params.imgWidthL = 500;  // ratios disagree: nothing taken
  ASSERT_EQ(Run(blob.data(), nullptr), 0);
  EXPECT_EQ(ins.fxL, 99);
}

TEST_F(InsParas, FilesAreReadAndCroppedToTheInfo) {
  const TempFile bin("pass.bin", ryxtest::CalibBlob(fields, 888));
  const TempFile json("pass.json", ryxtest::CalibJson(fields));
  for (const TempFile* file : {&bin, &json}) {
    SCOPED_TRACE(file->path());
    // A centred 4000 x 2250 crop scaled to 1600 x 900: factor 2.5 both ways.
    DualCamCalibInfo info = ryxtest::CalibInfo(file->path(), 4000, 2250, 1600, 900);
    ASSERT_EQ(Run(nullptr, &info), 0);
    EXPECT_DOUBLE_EQ(out.IntrinsicsL[0][0], fields.intrinsicsL[0] / 2.5);
    EXPECT_DOUBLE_EQ(out.IntrinsicsL[1][1], fields.intrinsicsL[4] / 2.5);
    EXPECT_DOUBLE_EQ(out.IntrinsicsL[0][2], fields.intrinsicsL[2] / 2.5);
    // The crop keeps the full width of 4000 and 2250 of 3000 rows, so (3000 - 2250) / 2 = 375 rows
    // vanish above the image. That shift comes off the centre's row before the division by 2.5;
    // the column needs the division alone.
    EXPECT_DOUBLE_EQ(out.IntrinsicsL[1][2], (fields.intrinsicsL[5] - 375) / 2.5);
    EXPECT_DOUBLE_EQ(out.IntrinsicsR[1][2], (fields.intrinsicsR[5] - 375) / 2.5);
    EXPECT_EQ(out.CalibWidthL, 1600);
    EXPECT_EQ(out.CalibHeightR, 900);
    // The baseline is a physical translation, not a pixel quantity, so cropping and scaling leave
    // it alone.
    EXPECT_EQ(ins.baseline[0], -12.0);
  }
}

TEST_F(InsParas, StatusTable) {
  const TempFile shortBin("short.bin", std::vector<uint8_t>(100, 1));
  const TempFile badJson("bad.json", std::string("{\"IntrinsicsL\": 1}"));
  const std::string missing = testing::TempDir() + "/absent.bin";
  struct Case {
    const char* name;
    std::string path;
    int status;
    Message message;
  };
  // An unsupported suffix is refused with status 2 whether or not such a file exists. The near
  // miss ".jso" must not pass as JSON. The status of a failed reader is passed on, but with the
  // adapter's message.
  const Case cases[] = {
      {"unsupported", "/tmp/calib.txt", 2, AdapterMessage("unsupported calibdata format!")},
      {"bare .jso", "/tmp/calib.jso", 2, AdapterMessage("unsupported calibdata format!")},
      {"missing bin", missing, 18, AdapterMessage("readCalibBinFile failed!")},
      {"short bin", shortBin.path(), 3, kAdapterRet3},
      {"bad json", badJson.path(), 18, AdapterMessage("parseCalibDataFromJson failed!")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DualCamCalibInfo info = ryxtest::CalibInfo(c.path);
    out.CalibWidthL = 1234;
    ryxtest::LogCapture cap;
    EXPECT_EQ(Run(nullptr, &info), c.status);
    ExpectLogged(cap, c.message);
    // The record is handed over only when reading has succeeded, so a failed pass leaves the
    // caller with the calibration it had.
    EXPECT_EQ(out.CalibWidthL, 1234);  // caller's record untouched
    ExpectAnglesRestored();
  }
  // A path with no terminating NUL is not read at all.
  DualCamCalibInfo info = ryxtest::CalibInfo("");
  std::memset(info.calibPath, 'a', sizeof info.calibPath);
  // Copies four characters without the literal's terminating zero, so the array holds no NUL at
  // all. The path is answered as an unsupported format, status 2, although ".bin" appears in it.
  std::memcpy(info.calibPath + 1019, ".bin", 4);
  EXPECT_EQ(Run(nullptr, &info), 2);
  // Crop or output sizes of 0 or below.
  const TempFile good("good.bin", blob);
  // Reading succeeds here and the later crop step refuses: an output width of 0, then a negative
  // crop width. Both end in status 3.
  info = ryxtest::CalibInfo(good.path(), 4000, 3000, 0, 900);
  EXPECT_EQ(Run(nullptr, &info), 3);
  info = ryxtest::CalibInfo(good.path(), -4000, 3000, 1600, 900);
  EXPECT_EQ(Run(nullptr, &info), 3);
  // Null arguments.
  EXPECT_EQ(get_insparas_diff_size(nullptr, blob.data(), &params, &out, &ins, nullptr), 3);
  EXPECT_EQ(get_insparas_diff_size(&engine, blob.data(), nullptr, &out, &ins, nullptr), 3);
  EXPECT_EQ(get_insparas_diff_size(&engine, blob.data(), &params, nullptr, &ins, nullptr), 3);
  EXPECT_EQ(get_insparas_diff_size(&engine, blob.data(), &params, &out, nullptr, nullptr), 3);
  // Neither a blob nor a file description is given, so there is no calibration source.
  EXPECT_EQ(get_insparas_diff_size(&engine, nullptr, &params, &out, &ins, nullptr), 3);
  params.imgR = nullptr;
  // A tilt reading is set together with the null plane, so an adjustment left behind on the
  // failing exit would show as a first prior of 0 instead of 1.
  params.tiltReadings[8] = 1;
  ryxtest::LogCapture cap;
  EXPECT_EQ(Run(blob.data(), nullptr), 3);
  ExpectLogged(cap, kAdapterRet3);
  ExpectAnglesRestored();
}

// The adapter's own lines, text for text (the table above checks their shape).
TEST_F(InsParas, ReadingFailuresLogTheAdaptersLines) {
  // 887 bytes is one short of the record's 888, the closest length that must be rejected.
  const TempFile shortBin("adapt_short.bin", std::vector<uint8_t>(887, 1));
  const TempFile badJson("adapt_bad.json", std::string("{}"));
  const TempFile good("adapt_good.bin", blob);
  const std::string fatal = "RECTIFY_LOG: [FATAL ERROR] ";
  const std::string in = " in file code/rectify/src/ryx_other_process, in line ";
  struct Case {
    DualCamCalibInfo info;
    int status;
    std::string line;
  };
  // These rows pin the complete text including the line number, so the numbers are part of the
  // expected output and must be changed together with the library's.
  const Case cases[] = {
      {ryxtest::CalibInfo(testing::TempDir() + "/adapt_absent.bin"), 18, fatal + "readCalibBinFile failed!" + in + "236.\n"},
      {ryxtest::CalibInfo(shortBin.path()), 3, "code/rectify/src/ryx_other_process 240 ret=3\n"},
      {ryxtest::CalibInfo(badJson.path()), 18, fatal + "parseCalibDataFromJson failed!" + in + "251.\n"},
      {ryxtest::CalibInfo("calib.bi"), 2, fatal + "unsupported calibdata format!" + in + "256.\n"},
      {ryxtest::CalibInfo(good.path(), 4000, 3000, 4000, 0), 3, "code/rectify/src/ryx_other_process 262 ret=3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A copy is needed because Run takes a non-const pointer while the table is const.
    DualCamCalibInfo info = c.info;
    ryxtest::LogCapture cap;
    EXPECT_EQ(Run(nullptr, &info), c.status);
    ASSERT_FALSE(cap.lines().empty());
    // The adapter's line is the last one. A reader that fails has logged its own line before it,
    // so the first entry would be the wrong one to compare.
    EXPECT_EQ(cap.lines().back().text, c.line);
    EXPECT_NE(cap.stdoutText().find(c.line), std::string::npos);
  }
}

// ---- calibration loading of init, the pass and the table export -------------------

// The depth engine's init reads with its own source path and lines, takes
// .bin files of the three blob sizes only, hands the JSON reader a zeroed
// appendix 1 and returns a crop that cannot be adapted without a line.
const CalibLoadRules kInitRules = {
    "code/depth/src/ryx_dualcam_depth_preview",
    573,
    583,
    611,
    617,
    0,
    CalibLoadRules::SizeRule::kExactlyTheThreeSizes,
    CalibLoadRules::SizeLog::kFatalText,
    true,
    CalibLoadRules::CropLog::kSilent,
};

class CalibLoad : public testing::Test {
 protected:
  // Loads into a record filled with a marker, capturing the log.
  int Load(const uint8_t* blob, const DualCamCalibInfo* info, const CalibLoadRules& rules) {
    std::memset(&out, 0x5A, sizeof out);
    // The new capture is built before the assignment destroys the previous one, which is why Load
    // stops each capture before returning. Stopping also fixes the text that Lines examines
    // afterwards.
    cap = std::make_unique<ryxtest::LogCapture>();
    const int st = calibLoad(blob, info, rules, out);
    cap->Stop();
    return st;
  }
  // Returns the captured texts and, on the way, checks priority, tag and the stdout copy of each.
  // Load must have run first, since cap is null until then.
  std::vector<std::string> Lines() {
    std::vector<std::string> texts;
    for (const auto& l : cap->lines()) {
      EXPECT_EQ(l.priority, 6);
      EXPECT_EQ(l.tag, "LOG_DBG");
      EXPECT_NE(cap->stdoutText().find(l.text), std::string::npos) << l.text;
      texts.push_back(l.text);
    }
    return texts;
  }
  // The fields cropped from 4000 x 2250 to 1600 x 900 (factor 2.5, the
  // principal point's row moved by (3000 - 2250) / 2 first).
  void ExpectCropped() {
    EXPECT_DOUBLE_EQ(out.IntrinsicsL[0][0], f.intrinsicsL[0] / 2.5);
    EXPECT_DOUBLE_EQ(out.IntrinsicsL[1][2], (f.intrinsicsL[5] - 375) / 2.5);
    EXPECT_DOUBLE_EQ(out.IntrinsicsR[1][1], f.intrinsicsR[4] / 2.5);
    EXPECT_DOUBLE_EQ(out.IntrinsicsR[0][2], f.intrinsicsR[2] / 2.5);
    EXPECT_EQ(out.CalibWidthL, 1600);
    EXPECT_EQ(out.CalibHeightR, 900);
  }
  CalibFields f;
  _CALIBRATION_DATA out;
  std::unique_ptr<ryxtest::LogCapture> cap;
};

TEST_F(CalibLoad, InitRulesReadEveryRoadAsInitDoes) {
  const std::string fatal = "RECTIFY_LOG: [FATAL ERROR] ";
  const std::string in = " in file code/depth/src/ryx_dualcam_depth_preview, in line ";
  const std::vector<uint8_t> blob = ryxtest::CalibBlob(f, 2208);

  // A blob is read as stored and not cropped, whatever the info says.
  DualCamCalibInfo noCrop = ryxtest::CalibInfo("unused.bin", 0, 0, 0, 0);
  ASSERT_EQ(Load(blob.data(), &noCrop, kInitRules), 0);
  ExpectRecordFields(out, f);
  EXPECT_TRUE(Lines().empty());
  ASSERT_EQ(Load(blob.data(), nullptr, kInitRules), 0);
  ExpectRecordFields(out, f);

  // Files of each accepted kind and size are read, then cropped.
  const TempFile bin888("load_888.bin", ryxtest::CalibBlob(f, 888));
  const TempFile bin1360("load_1360.bin", ryxtest::CalibBlob(f, 1360));
  const TempFile bin2208("load_2208.bin", blob);
  const TempFile json("load.json", ryxtest::CalibJson(f));
  for (const TempFile* file : {&bin888, &bin1360, &bin2208, &json}) {
    SCOPED_TRACE(file->path());
    const DualCamCalibInfo info = ryxtest::CalibInfo(file->path(), 4000, 2250, 1600, 900);
    ASSERT_EQ(Load(nullptr, &info, kInitRules), 0);
    ExpectCropped();
    EXPECT_TRUE(Lines().empty());
  }
  // What the JSON form does not carry stays zero: the record is zero-filled.
  const std::vector<uint8_t> zeros(sizeof out.ProjectionL, 0);
  // The record still holds the JSON load, the last one in the loop above, so JSON must stay last
  // in that list. Load filled the record with 0x5A, hence zeros here prove that the loader cleared
  // it.
  EXPECT_EQ(std::memcmp(out.ProjectionL, zeros.data(), zeros.size()), 0);
  EXPECT_EQ(out.version[0], 0);
  EXPECT_EQ(out.reserved1, 0);

  // Failing roads: the status and init's own line, last.
  const TempFile bin889("load_889.bin", ryxtest::CalibBlob(f, 889));
  const TempFile bin887("load_887.bin", ryxtest::CalibBlob(f, 887));
  const TempFile empty("load_empty.bin", std::vector<uint8_t>());
  const TempFile badJson("load_bad.json", std::string("{\"IntrinsicsL\": [1]}"));
  const TempFile good("load_good.bin", ryxtest::CalibBlob(f, 888));
  struct Case {
    const char* name;
    DualCamCalibInfo info;
    int status;
    std::string line;  // empty: nothing logged at all
  };
  // Each failure has its own line number from kInitRules: 573 for reading the .bin, 583 for its
  // size, 611 for JSON, 617 for the suffix. Under the exact size rule even one surplus byte is
  // refused, and suffixes are case-sensitive. The two crop rows return 3 without logging.
  const Case cases[] = {
      {"889 bytes", ryxtest::CalibInfo(bin889.path()), 3, fatal + "Wrong calib data size!" + in + "583.\n"},
      {"887 bytes", ryxtest::CalibInfo(bin887.path()), 3, fatal + "Wrong calib data size!" + in + "583.\n"},
      {"missing", ryxtest::CalibInfo(testing::TempDir() + "/load_absent.bin"), 18,
       fatal + "readCalibBinFile failed!" + in + "573.\n"},
      {"empty", ryxtest::CalibInfo(empty.path()), 2, fatal + "readCalibBinFile failed!" + in + "573.\n"},
      {"bad json", ryxtest::CalibInfo(badJson.path()), 18, fatal + "parseCalibDataFromJson failed!" + in + "611.\n"},
      {"upper case", ryxtest::CalibInfo("calib.BIN"), 2, fatal + "unsupported calibdata format!" + in + "617.\n"},
      {"no suffix", ryxtest::CalibInfo("calib"), 2, fatal + "unsupported calibdata format!" + in + "617.\n"},
      {"crop", ryxtest::CalibInfo(good.path(), 0, 3000, 4000, 3000), 3, ""},
      {"output", ryxtest::CalibInfo(good.path(), 4000, 3000, 4000, -1), 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(nullptr, &c.info, kInitRules), c.status);
    const std::vector<std::string> lines = Lines();
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), c.line);
    }
  }
}

TEST_F(CalibLoad, SizeRuleSizeLineAndCropLineAreTheCallersChoice) {
  // Starts from init's rules and changes one choice at a time. The changes accumulate, so each
  // step below also runs under the settings made before it.
  CalibLoadRules rules = kInitRules;
  rules.path = "some/caller";
  rules.lineBinSize = 40;
  rules.lineCrop = 62;
  const TempFile bin887("rule_887.bin", ryxtest::CalibBlob(f, 887));
  const TempFile bin888("rule_888.bin", ryxtest::CalibBlob(f, 888));
  const TempFile bin889("rule_889.bin", ryxtest::CalibBlob(f, 889));
  const TempFile bin4000("rule_4000.bin", ryxtest::CalibBlob(f, 4000));
  const DualCamCalibInfo info887 = ryxtest::CalibInfo(bin887.path());
  const DualCamCalibInfo info888 = ryxtest::CalibInfo(bin888.path());
  const DualCamCalibInfo info889 = ryxtest::CalibInfo(bin889.path());
  const DualCamCalibInfo info4000 = ryxtest::CalibInfo(bin4000.path());

  rules.sizeLog = CalibLoadRules::SizeLog::kRetLine;
  EXPECT_EQ(Load(nullptr, &info889, rules), 3);
  // Comparing the whole list demands a single line, in the short form that carries the status,
  // with the caller's path and line number in it.
  EXPECT_EQ(Lines(), std::vector<std::string>{"some/caller 40 ret=3\n"});

  // From the record's size on, every size is read (its first 888 bytes).
  rules.sizeRule = CalibLoadRules::SizeRule::kAtLeastTheRecord;
  // The same 889 bytes that failed above are now accepted. The records match exactly, because the
  // crop description CalibInfo makes from a path alone leaves the calibration as it is.
  for (const DualCamCalibInfo* info : {&info888, &info889, &info4000}) {
    ASSERT_EQ(Load(nullptr, info, rules), 0);
    ExpectRecordFields(out, f);
    EXPECT_TRUE(Lines().empty());
  }
  EXPECT_EQ(Load(nullptr, &info887, rules), 3);
  EXPECT_EQ(Lines(), std::vector<std::string>{"some/caller 40 ret=3\n"});

  rules.cropLog = CalibLoadRules::CropLog::kRetLine;
  // The file passes the relaxed size rule, so the output width of 0 is what fails, and the line
  // number switches from 40 to 62.
  const DualCamCalibInfo noOutput = ryxtest::CalibInfo(bin4000.path(), 4000, 3000, 0, 3000);
  EXPECT_EQ(Load(nullptr, &noOutput, rules), 3);
  EXPECT_EQ(Lines(), std::vector<std::string>{"some/caller 62 ret=3\n"});

  rules.passZeroedAppendix1 = false;  // the JSON reader does not need one
  const TempFile json("rule.json", ryxtest::CalibJson(f));
  const DualCamCalibInfo jsonInfo = ryxtest::CalibInfo(json.path());
  EXPECT_EQ(Load(nullptr, &jsonInfo, rules), 0);
  EXPECT_EQ(out.IntrinsicsL[0][0], f.intrinsicsL[0]);

  // With no blob and no description the loader returns 3 silently, although both short log forms
  // are switched on.
  EXPECT_EQ(Load(nullptr, nullptr, rules), 3);
  EXPECT_TRUE(Lines().empty());
}

// ---- adaptation helpers -------------------------------------------------------------

TEST(GetOrgWh, ReferenceSizesByAspect) {
  _CALIBRATION_DATA c;
  std::memset(&c, 0, sizeof c);
  // Left and right have different sizes but the same 4:3 shape, so a result taken from the wrong
  // camera would show.
  c.CalibWidthL = 4000, c.CalibHeightL = 3000, c.CalibWidthR = 3264, c.CalibHeightR = 2448;
  struct Case {
    int wL, hL, wR, hR;
    int eWL, eHL, eWR, eHR;
  };
  // Heights are cut to a whole number and then down to an even one: 420 / 236 is 1.7797, 4000 /
  // 1.7797 = 2247.6, so 2246. For 432 x 200, 4000 / 2.16 = 1851.9 gives 1850. Portrait rows give
  // the same pair with width and height exchanged.
  const Case cases[] = {
      {420, 236, 420, 236, 4000, 2246, 3264, 1834},  // 16:9: heights even(CW / r)
      {360, 270, 360, 270, 4000, 3000, 3264, 2448},  // 4:3: calibration sizes
      {432, 200, 432, 200, 4000, 1850, 3264, 1510},  // 2.16
      {480, 204, 480, 204, 4000, 1698, 3264, 1386},  // 2.35: 4000 / r is 1699.9999 in floats
      {270, 360, 270, 360, 3000, 4000, 2448, 3264},  // portrait 3:4
      {236, 420, 236, 420, 2246, 4000, 1834, 3264},  // portrait 9:16
      {272, 272, 272, 272, 3000, 3000, 2448, 2448},  // square: the portrait row decides
      {420, 236, 360, 270, 4000, 2246, 3264, 2448},  // the right camera uses its own ratio
  };
  for (const Case& k : cases) {
    int wL = 0, hL = 0, wR = 0, hR = 0;
    ASSERT_EQ(get_org_wh(&c, k.wL, k.hL, k.wR, k.hR, wL, hL, wR, hR), 0) << k.wL << "x" << k.hL;
    EXPECT_EQ(wL, k.eWL) << k.wL << "x" << k.hL;
    EXPECT_EQ(hL, k.eHL) << k.wL << "x" << k.hL;
    EXPECT_EQ(wR, k.eWR) << k.wL << "x" << k.hL;
    EXPECT_EQ(hR, k.eHR) << k.wL << "x" << k.hL;
  }
  // When no ratio matches, the incoming sizes stand as the result: 11 + 12 + 13 + 14 = 50. They
  // must then be usable themselves, which is why the same call with wL = 0 fails just below.
  int wL = 11, hL = 12, wR = 13, hR = 14;
  EXPECT_EQ(get_org_wh(&c, 900, 300, 900, 300, wL, hL, wR, hR), 0);  // ratio 3: no row
  EXPECT_EQ(wL + hL + wR + hR, 50);
  wL = 0;
  EXPECT_EQ(get_org_wh(&c, 900, 300, 900, 300, wL, hL, wR, hR), 3);  // nothing usable
  EXPECT_EQ(get_org_wh(&c, 420, 0, 420, 236, wL, hL, wR, hR), 3);
  EXPECT_EQ(get_org_wh(&c, 420, 236, 0, 236, wL, hL, wR, hR), 3);
  EXPECT_EQ(get_org_wh(&c, 420, 236, 420, 0, wL, hL, wR, hR), 3);
  EXPECT_EQ(get_org_wh(nullptr, 420, 236, 420, 236, wL, hL, wR, hR), 3);
  // A negative calibration width is refused, and the outputs are left as they were.
  c.CalibWidthL = -4000;
  wL = 1;
  EXPECT_EQ(get_org_wh(&c, 420, 236, 420, 236, wL, hL, wR, hR), 3);
  EXPECT_EQ(wL, 1);
}

TEST(FixPrincipalPoint, MovesCentresOfNonFourThirdsSizes) {
  _CALIBRATION_DATA c;
  std::memset(&c, 0, sizeof c);
  c.CalibWidthL = c.CalibWidthR = 4000;
  c.CalibHeightL = c.CalibHeightR = 3000;
  c.IntrinsicsL[0][2] = 2004.75, c.IntrinsicsL[1][2] = 1497.125;
  c.IntrinsicsR[0][2] = 1998.5, c.IntrinsicsR[1][2] = 1502.75;
  // The centre moves by the difference of the two half sizes: 1497.125 - 1500 + 1123 = 1120.125
  // for the left row. The right size is 4:3 and therefore stays.
  ASSERT_EQ(fix_principal_point(&c, 4000, 2246, 4000, 3000), 0);
  EXPECT_EQ(c.IntrinsicsL[0][2], 2004.75);                // 4000 / 2 - 4000 / 2
  EXPECT_EQ(c.IntrinsicsL[1][2], 1497.125 - 1500 + 1123);  // 2246 / 2
  EXPECT_EQ(c.IntrinsicsR[0][2], 1998.5);                  // 4:3 unchanged
  EXPECT_EQ(c.IntrinsicsR[1][2], 1502.75);
  // This call continues from the values the previous one left, since the record is edited in
  // place. Halves are integer divisions: 2245 / 2 = 1122 and 4001 / 2 = 2000, so the row goes from
  // 1120.125 to 1620.125.
  ASSERT_EQ(fix_principal_point(&c, 2245, 4001, 4000, 3000), 0);  // odd sizes: truncating halves
  EXPECT_EQ(c.IntrinsicsL[0][2], 2004.75 - 2000 + 1122);
  EXPECT_EQ(c.IntrinsicsL[1][2], static_cast<float>(1497.125 - 1500 + 1123 - 1500 + 2000));
  EXPECT_EQ(fix_principal_point(&c, 0, 3000, 4000, 3000), 3);
  EXPECT_EQ(fix_principal_point(nullptr, 4000, 3000, 4000, 3000), 3);
}

TEST(CvtRotateImgIntrinsic, QuarterTurnsTable) {
  struct Case {
    int angle;
    double fx, fy, cx, cy, p1, p2;
  };
  // fx 1000, fy 1001, cx 200, cy 150, p1 0.01, p2 0.02 at w 400, h 300.
  const Case cases[] = {
      {0, 1000, 1001, 200, 150, 0.01, 0.02},     {30, 1000, 1001, 200, 150, 0.01, 0.02},
      {90, 1001, 1000, 150, 200, -0.02, 0.01},   {134, 1001, 1000, 150, 200, -0.02, 0.01},
      {180, 1000, 1001, 200, 150, -0.01, -0.02}, {270, 1001, 1000, 150, 200, 0.02, -0.01},
      {320, 1000, 1001, 200, 150, 0.01, 0.02},
  };
  // Angles snap to the nearest quarter turn, so 30 and 320 act as 0 and 134 acts as 90. A quarter
  // turn exchanges fx with fy and cx with cy. The tangential pair turns with the image: (p1, p2)
  // becomes (-p2, p1) at 90, (-p1, -p2) at 180 and (p2, -p1) at 270.
  for (const Case& c : cases) {
    double KL[9] = {1000, 0.5, 200, 0, 1001, 150, 0, 0, 1}, KR[9];
    double DL[8] = {0.1, 0.2, 0.01, 0.02, 0.3, 0, 0, 0}, DR[8];
    std::memcpy(KR, KL, sizeof KL);
    std::memcpy(DR, DL, sizeof DL);
    ASSERT_EQ(cvtRotateImgIntrinsic(KL, KR, DL, DR, 400, 300, 400, 300, c.angle), 0) << c.angle;
    const double* k = KL;
    EXPECT_EQ(k[0], c.fx) << c.angle;
    EXPECT_EQ(k[4], c.fy) << c.angle;
    EXPECT_EQ(k[2], c.cx) << c.angle;
    EXPECT_EQ(k[5], c.cy) << c.angle;
    EXPECT_EQ(DL[2], c.p1) << c.angle;
    EXPECT_EQ(DL[3], c.p2) << c.angle;
    EXPECT_EQ(k[1], 0.5);
    EXPECT_EQ(DL[0], 0.1);
    // Both cameras start from identical values and sizes, so they must end identical; a step
    // applied to one side alone would break this.
    EXPECT_EQ(std::memcmp(KL, KR, sizeof KL), 0) << c.angle;
  }
  double K[9] = {}, D[8] = {};
  // Angles run from 0 to 359. 360 is refused and not wrapped to 0.
  EXPECT_EQ(cvtRotateImgIntrinsic(K, K, D, D, 1, 1, 1, 1, 360), 3);
  EXPECT_EQ(cvtRotateImgIntrinsic(K, K, D, D, 1, 1, 1, 1, -1), 3);
  EXPECT_EQ(cvtRotateImgIntrinsic(K, nullptr, D, D, 1, 1, 1, 1, 90), 3);
}

TEST(GetRotatedWh, ExchangesForTheTurnedRangesAndStartsFromTheOutputSize) {
  Ryx_rectifyParasPreview_in p;
  std::memset(&p, 0, sizeof p);
  p.outWidth = 360, p.outHeight = 270;
  // The angles sit on both sides of each switch: 44 and 45, 134 and 135, 224 and 225, 314 and 315.
  // W and H begin at -1 to show that they are taken from the params and not from the caller.
  for (int angle : {0, 44, 45, 134, 135, 224, 225, 314, 315, 359}) {
    p.camera_structure = angle;
    int wL = 4000, hL = 2246, wR = 3264, hR = 1834, W = -1, H = -1;
    ASSERT_EQ(get_rotated_wh(&p, wL, hL, wR, hR, W, H), 0) << angle;
    const bool turned = (angle >= 45 && angle <= 134) || (angle >= 225 && angle <= 314);
    EXPECT_EQ(wL, turned ? 2246 : 4000) << angle;
    EXPECT_EQ(hR, turned ? 3264 : 1834) << angle;
    EXPECT_EQ(W, turned ? 270 : 360) << angle;
    EXPECT_EQ(H, turned ? 360 : 270) << angle;
  }
  int a = 1, b = 1, c = 1, d = 1, W = 0, H = 0;
  p.camera_structure = 360;
  EXPECT_EQ(get_rotated_wh(&p, a, b, c, d, W, H), 3);
  p.camera_structure = 90;
  b = 0;
  EXPECT_EQ(get_rotated_wh(&p, a, b, c, d, W, H), 3);
  b = 1;
  p.outHeight = 0;
  EXPECT_EQ(get_rotated_wh(&p, a, b, c, d, W, H), 3);
  EXPECT_EQ(get_rotated_wh(nullptr, a, b, c, d, W, H), 3);
}

TEST(CalibSmallHelpers, MatrixCopiesAndStringEquality) {
  ryxRectifBase::Homography h;
  const double in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(set_Homography_data(h, in), 0);
  double out[9] = {};
  ASSERT_EQ(set_matrix_data(out, h), 0);
  EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
  EXPECT_EQ(set_matrix_data(nullptr, h), 3);
  EXPECT_EQ(set_Homography_data(h, nullptr), 3);

  EXPECT_TRUE(stringEquals("calibfile3.0", "calibfile3.0"));
  EXPECT_FALSE(stringEquals("calibfile3.0", "calibfile3.00"));
  EXPECT_FALSE(stringEquals("calibfile3.", "calibfile3.0"));
  // The string is built with an explicit length of 4, so the NUL belongs to it. Equality has to
  // compare lengths; a comparison that stops at the first NUL would call these equal.
  EXPECT_FALSE(stringEquals(std::string("ab\0c", 4), "ab"));
  EXPECT_FALSE(stringEquals("ab", nullptr));
  EXPECT_TRUE(stringEquals("", ""));

  // The factors do not commute, so the result fixes the order as A times B: the first element is 1
  // * 1 + 2 * 3 = 7, whereas B times A would begin with 1. The destination is the first argument.
  const double A[9] = {1, 2, 0, 0, 1, 0, 0, 0, 2}, B[9] = {1, 0, 0, 3, 1, 0, 0, 0, 0.5};
  double C[9];
  ASSERT_EQ(ryx_3x3_martix_mulsx(C, A, B), 0);
  const double expect[9] = {7, 2, 0, 3, 1, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(C, expect, sizeof C), 0);
}

TEST(CalibPathKind, SuffixesAndTermination) {
  struct Case {
    const char* path;
    CalibPathKind kind;
  };
  // The suffix alone is a valid path, the dot is required, case matters, and a trailing space
  // spoils the match.
  const Case cases[] = {
      {"/data/calib.bin", CalibPathKind::Bin}, {".bin", CalibPathKind::Bin},
      {"x.json", CalibPathKind::Json},         {".json", CalibPathKind::Json},
      {"calib.BIN", CalibPathKind::Unsupported}, {"bin", CalibPathKind::Unsupported},
      {"calib.json ", CalibPathKind::Unsupported}, {"", CalibPathKind::Unsupported},
  };
  for (const Case& c : cases) EXPECT_EQ(calibPathKind(ryxtest::CalibInfo(c.path)), c.kind) << c.path;
}

// ---- undistortion and evaluation ----------------------------------------------------

TEST(UndistortPoints, ZeroDistortionWithIdentityRotationGivesThePoints) {
  const ryxtest::Mat33 K = ryxtest::CameraMatrix(400, 410, 180, 135);
  const ryxtest::Dist8 D{};
  const ryxtest::Mat33 R = ryxtest::IdentityMatrix();
  // P repeats K with a zero fourth column, so a point is normalised and projected straight back:
  // (10.5 - 180) / 400 * 400 + 180 = 10.5.
  const ryxtest::Mat34 P = {400, 0, 180, 0, 0, 410, 135, 0, 0, 0, 1, 0};
  std::vector<RyxPoint2f> out = {{-1, -1}};  // appended after what is there
  ASSERT_EQ(ryx_UndistortPoints({{10.5f, 20.25f}, {359, 269}}, out, K.data(), D.data(), R.data(), P.data()), 0);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FLOAT_EQ(out[1].x, 10.5f);
  EXPECT_FLOAT_EQ(out[1].y, 20.25f);
  EXPECT_FLOAT_EQ(out[2].x, 359.0f);
  // A null matrix is refused even when there are no points to process.
  EXPECT_EQ(ryx_UndistortPoints({}, out, nullptr, D.data(), R.data(), P.data()), 3);
}

#if RYX_HAVE_OPENCV
TEST(UndistortPoints, AgreesWithOpenCvAtTenIterations) {
  const ryxtest::Mat33 K = ryxtest::CameraMatrix(402.5, 398.75, 182.25, 133.5);
  const ryxtest::Dist8 D = ryxtest::DistortionVector(-0.21, 0.08, 0.0012, -0.0009, -0.01, 0.002, 0.001, -0.0005);
  const ryxtest::Mat33 R = {0.9998, -0.0174, 0.0087, 0.0175, 0.9998, -0.0052, -0.0086, 0.0054, 0.99995};
  const ryxtest::Mat34 P = {395, 0, 178, 12.5, 0, 395, 137, 0, 0, 0, 1, 0};
  std::vector<RyxPoint2f> pts;
  std::vector<cv::Point2f> cvPts;
  // A grid of 9 x 9 points, offset by fractions so that they do not lie on whole pixels. Both
  // lists must be filled in step, since results are compared by index.
  for (int y = 0; y < 270; y += 30)
    for (int x = 0; x < 360; x += 40) {
      pts.push_back({x + 0.5f, y + 0.25f});
      cvPts.emplace_back(x + 0.5f, y + 0.25f);
    }
  std::vector<RyxPoint2f> out;
  ASSERT_EQ(ryx_UndistortPoints(pts, out, K.data(), D.data(), R.data(), P.data()), 0);
  // These cv::Mat objects wrap the arrays without copying, so the arrays must outlive them. The
  // const_cast is there because the constructor takes a non-const pointer.
  const cv::Mat cvK(3, 3, CV_64F, const_cast<double*>(K.data()));
  const cv::Mat cvD(1, 8, CV_64F, const_cast<double*>(D.data()));
  const cv::Mat cvR(3, 3, CV_64F, const_cast<double*>(R.data()));
  const cv::Mat cvP(3, 4, CV_64F, const_cast<double*>(P.data()));
  std::vector<cv::Point2f> ref;
  // Counting is the only stop criterion, so OpenCV performs ten iterations and does not end early
  // on a small error. The tolerance is 0.002 pixel.
  cv::undistortPoints(cvPts, ref, cvK, cvD, cvR, cvP, cv::TermCriteria(cv::TermCriteria::COUNT, 10, 0));
  ASSERT_EQ(out.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    EXPECT_NEAR(out[i].x, ref[i].x, 2e-3) << i;
    EXPECT_NEAR(out[i].y, ref[i].y, 2e-3) << i;
  }
}
#endif

TEST(MatchEvaluation, ReportsTheAxisWithTheSmallerMean) {
  const ryxtest::Mat33 K = ryxtest::CameraMatrix(400, 400, 180, 135);
  const ryxtest::Dist8 D{};
  const ryxtest::Mat33 R = ryxtest::IdentityMatrix();
  const ryxtest::Mat34 P = {400, 0, 180, 0, 0, 400, 135, 0, 0, 0, 1, 0};
  // One set of matrices serves both cameras. With no distortion, no rotation and P equal to K, the
  // points come back unchanged and the expected numbers can be read off the matches.
  const double* a[4] = {K.data(), D.data(), R.data(), P.data()};
  // Horizontal disparities 20..22, vertical offsets 0.5, 1.5, 1.0.
  const std::vector<Match> m = {{100, 50, 80, 49.5f}, {200, 60, 179, 61.5f}, {150, 70, 128, 69}};
  // Mean horizontal difference is 21 and mean vertical (0.5 + 1.5 + 1.0) / 3 = 1, so the vertical
  // axis is reported. Magnitudes count: 60 - 61.5 enters as 1.5. In the second set the vertical
  // mean is 30 and the horizontal (1 + 3) / 2 = 2, so the choice flips.
  float mn = 0, mx = 0, mean = 0, raw = 0;
  ASSERT_EQ(product_match_evalute(m, 360, 270, a[0], a[1], a[2], a[3], a[0], a[1], a[2], a[3], 1, mn, mx, mean, raw),
            0);
  EXPECT_NEAR(mn, 0.5f, 1e-4);
  EXPECT_NEAR(mx, 1.5f, 1e-4);
  EXPECT_NEAR(mean, 1.0f, 1e-4);
  EXPECT_NEAR(raw, 1.0f, 1e-6);
  // Mostly vertical differences: the x statistics are reported.
  const std::vector<Match> v = {{100, 50, 101, 80}, {200, 60, 203, 90}};
  ASSERT_EQ(product_match_evalute(v, 360, 270, a[0], a[1], a[2], a[3], a[0], a[1], a[2], a[3], 1, mn, mx, mean, raw),
            0);
  EXPECT_NEAR(mn, 1.0f, 1e-4);
  EXPECT_NEAR(mx, 3.0f, 1e-4);
  EXPECT_NEAR(mean, 2.0f, 1e-4);
  // No matches.
  ASSERT_EQ(product_match_evalute({}, 360, 270, a[0], a[1], a[2], a[3], a[0], a[1], a[2], a[3], 1, mn, mx, mean, raw),
            0);
  // With no matches the outputs keep their starting values: the minimum is the image width, the
  // maximum 0 and the means FLT_MAX. The call still returns 0, so a caller has to recognise an
  // empty result by these values.
  EXPECT_EQ(mn, 360.0f);
  EXPECT_EQ(mx, 0.0f);
  EXPECT_EQ(mean, FLT_MAX);
  EXPECT_EQ(raw, FLT_MAX);
  double out[4];
  ASSERT_EQ(cal_dxdy_data({}, {}, 360, 270, out, a[0], a[1], a[2], a[3], a[0], a[1], a[2], a[3]), 0);
  // The literal is FLT_MAX written as a double, because out is an array of doubles; the third slot
  // holds the mean.
  EXPECT_EQ(out[2], 3.4028234663852886e38);
  EXPECT_EQ(cal_dxdy_data({}, {}, 360, 270, nullptr, a[0], a[1], a[2], a[3], a[0], a[1], a[2], a[3]), 3);
}

// ---- helpers nothing in the library calls --------------------------------------------

TEST(UncalledHelpers, ImageSizesCropsAndCalibrationFixes) {
  Ryx_rectifyParasPreview_in p;
  std::memset(&p, 0, sizeof p);
  uint8_t plane[1] = {};
  p.imgL = p.imgR = plane;
  p.imgWidthL = 420, p.imgHeightL = 236, p.imgWidthR = 400, p.imgHeightR = 225;
  int a = 0, b = 0, c = 0, d = 0;
  p.camera_structure = 270;
  ASSERT_EQ(cvtRotateImgWH(&p, a, b, c, d), 0);
  // Packs both sizes into one number: 236 * 10000 + 420 = 2360420, so width and height must have
  // been exchanged by the 270 degree turn.
  EXPECT_EQ(a * 10000 + b, 2360420);
  EXPECT_EQ(c * 10000 + d, 2250400);
  p.camera_structure = 180;
  ASSERT_EQ(cvtRotateImgWH(&p, a, b, c, d), 0);
  EXPECT_EQ(a, 420);
  p.imgL = nullptr;
  EXPECT_EQ(cvtRotateImgWH(&p, a, b, c, d), 3);
  // The plane is put back because the calls below use the same params.
  p.imgL = plane;

  CalibFields f;
  f.calibWidthR = 3264, f.calibHeightR = 2448;
  std::vector<uint8_t> blob = ryxtest::CalibBlob(f, 888);
  ASSERT_EQ(get_croped_wh(&p, blob.data(), a, b, c, d), 0);  // 16:9 pair
  EXPECT_EQ(a, 4000);
  EXPECT_EQ(b, 2246);  // 4000 / (420 / 236) = 2247.6
  // The right pair has its own ratio: 3264 / (400 / 225) = 1836, already even, while the left
  // loses a fraction and one row to reach 2246.
  EXPECT_EQ(c, 3264);
  EXPECT_EQ(d, 1836);
  p.imgWidthL = p.imgWidthR = 360, p.imgHeightL = p.imgHeightR = 270;
  ASSERT_EQ(get_croped_wh(&p, blob.data(), a, b, c, d), 0);
  EXPECT_EQ(b, 3000);
  p.imgWidthL = p.imgWidthR = p.imgHeightL = p.imgHeightR = 272;
  ASSERT_EQ(get_croped_wh(&p, blob.data(), a, b, c, d), 0);
  EXPECT_EQ(a, 3000);
  EXPECT_EQ(c, 2448);
  EXPECT_EQ(get_croped_wh(&p, nullptr, a, b, c, d), 3);
  p.imgHeightR = 0;
  EXPECT_EQ(get_croped_wh(&p, blob.data(), a, b, c, d), 3);

  _CALIBRATION_DATA cal = FromWorkBytes(ryxtest::CalibRecordBytes(f));
  ASSERT_EQ(get_croped_paras(&cal, 420, 236, 1, 1), 0);
  // The kept half height is 4000 / (2 * 1.7797) = 1123.8, so the centre's row moves up by about
  // 376.2. The ratio is formed in float, which is why the tolerance is 1e-3 and not exact.
  EXPECT_NEAR(cal.IntrinsicsL[1][2], f.intrinsicsL[5] - (1500 - 4000 / (2 * (420.0f / 236.0f))), 1e-3);
  EXPECT_EQ(cal.IntrinsicsL[0][2], f.intrinsicsL[2]);
  // Rebuilt from the bytes because the previous call edited the record in place; without this the
  // second shift would add to the first. The square case then narrows the columns: 2000 - 1500 =
  // 500.
  cal = FromWorkBytes(ryxtest::CalibRecordBytes(f));
  ASSERT_EQ(get_croped_paras(&cal, 300, 300, 1, 1), 0);
  EXPECT_NEAR(cal.IntrinsicsL[0][2], f.intrinsicsL[2] - (2000 - 1500), 1e-9);
  EXPECT_EQ(get_croped_paras(&cal, 300, 300, 0, 1), 3);
  EXPECT_EQ(get_croped_paras(&cal, 300, 0, 1, 1), 3);

  cal = FromWorkBytes(ryxtest::CalibRecordBytes(f));
  ASSERT_EQ(fix_croped_calibration_paras(4000, 2250, 3200, 2400, &cal), 0);
  EXPECT_EQ(cal.IntrinsicsL[1][2], f.intrinsicsL[5] - 375);
  // The projection's centre row must move by the same 375 as the intrinsic one, or the two
  // matrices would describe different images.
  EXPECT_EQ(cal.ProjectionL[1][2], f.projectionL[6] - 375);
  EXPECT_EQ(cal.IntrinsicsL[0][2], f.intrinsicsL[2]);
  EXPECT_EQ(cal.IntrinsicsR[0][2], f.intrinsicsR[2]);  // within 5 %: unchanged
  EXPECT_EQ(fix_croped_calibration_paras(0, 2250, 3200, 2400, &cal), 3);
}

TEST(CalibExports, NamedFunctionsAreExportedAndInternalHelpersAreNot) {
  // Functions are looked up by name as text, so the spelling here is part of the exported
  // interface: renaming one in the library compiles but fails at this point. The second list
  // guards the other direction, keeping internal helpers out of the exports.
  for (const char* name :
       {"param_encryptt", "param_encryptb", "readCalibBinFile", "parseCalibDataFromJson", "get_insparas_diff_size",
        "get_org_wh", "fix_principal_point", "cvtRotateImgIntrinsic", "get_rotated_wh", "set_matrix_data",
        "set_Homography_data", "stringEquals", "ryx_UndistortPoints", "cal_dxdy_data", "product_match_evalute",
        "cvtRotateImgWH", "get_croped_paras", "get_croped_wh", "fix_croped_calibration_paras",
        "ryx_3x3_martix_mulsx"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  for (const char* name : {"calibCropAdapt", "calibPathKind", "calibFromBlob", "calibApplyCharTable",
                           "calibMapChars", "calibAppendix2Defaults"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
