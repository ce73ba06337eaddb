/*
 * Turns one CalibFields value into the two forms the readers accept: a binary blob and JSON text.
 * The binary path builds the record in working form, appends the appendices that the requested
 * size has room for, and exchanges byte pairs as its last step, so offsets always refer to the
 * unswapped bytes. The JSON path collects key and value texts first, then applies the overrides
 * and the omission while joining them.
 */
#include "ryx_test_calib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace ryxtest {

Mat33 CameraMatrix(double fx, double fy, double cx, double cy, double skew) {
  return {fx, skew, cx, 0, fy, cy, 0, 0, 1};
}

Dist8 DistortionVector(double k1, double k2, double p1, double p2, double k3, double k4, double k5, double k6) {
  return {k1, k2, p1, p2, k3, k4, k5, k6};
}

Mat33 IdentityMatrix() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

namespace {

// Copies in the host's byte order and checks no bounds: offset plus the array's bytes must lie
// inside b. The element type sets the width, so float arrays take 4 bytes an element and double
// arrays 8.
template <typename T, size_t N>
void Put(std::vector<uint8_t>& b, size_t offset, const std::array<T, N>& v) {
  std::memcpy(b.data() + offset, v.data(), sizeof(T) * N);
}

template <typename T>
void PutOne(std::vector<uint8_t>& b, size_t offset, T v) {
  std::memcpy(b.data() + offset, &v, sizeof v);
}

// 17 significant digits are enough for any finite double to read back as exactly the same value.
std::string Num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

template <size_t N>
std::string Array(const double* v) {
  std::string s = "[";
  for (size_t i = 0; i < N; ++i) s += (i ? ", " : "") + Num(v[i]);
  return s + "]";
}

std::string Rows3(const Mat33& m) {
  return "[" + Array<3>(m.data()) + ", " + Array<3>(m.data() + 3) + ", " + Array<3>(m.data() + 6) + "]";
}

}  // namespace

// The offsets follow from the sizes: 9 doubles from 32 end at 104, 8 more at 168, 12 more at 264
// and 9 more at 336, where the right camera repeats the sequence. Bytes 788 to 887 stay zero.
std::vector<uint8_t> CalibRecordBytes(const CalibFields& f) {
  std::vector<uint8_t> b(888, 0);
  // At most 15 characters are copied, so byte 31 stays zero and ends the text even for a longer
  // version.
  std::memcpy(b.data() + 16, f.version.data(), std::min<size_t>(f.version.size(), 15));
  Put(b, 32, f.intrinsicsL);
  Put(b, 104, f.distortionsL);
  Put(b, 168, f.projectionL);
  Put(b, 264, f.rectRotationL);
  Put(b, 336, f.intrinsicsR);
  Put(b, 408, f.distortionsR);
  Put(b, 472, f.projectionR);
  Put(b, 568, f.rectRotationR);
  Put(b, 640, f.rotationMatrixL2R);
  Put(b, 712, f.rotationAngleL2R);
  Put(b, 736, f.translationL2R);
  PutOne(b, 760, f.baselineLength);
  PutOne(b, 768, f.reservedWord);
  PutOne(b, 772, f.calibWidthL);
  PutOne(b, 776, f.calibHeightL);
  PutOne(b, 780, f.calibWidthR);
  PutOne(b, 784, f.calibHeightR);
  return b;
}

std::vector<uint8_t> CalibAppendix2Bytes(const CalibFields& f) {
  std::vector<uint8_t> b(848, 0);
  Put(b, 32, f.afShotDistancesL);
  Put(b, 56, f.afShotDistancesR);
  // Six rows of 64 bytes from 80 end at 464, where the right camera's rows start; those end
  // exactly at 848.
  for (size_t r = 0; r < 6; ++r) {
    Put(b, 80 + 64 * r, f.optimizedDistortionsL[r]);
    Put(b, 464 + 64 * r, f.optimizedDistortionsR[r]);
  }
  return b;
}

// Applying it twice gives the input back. With an odd size the last byte has no partner and stays.
std::vector<uint8_t> SwapPairs(std::vector<uint8_t> bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

std::vector<uint8_t> CalibBlob(const CalibFields& f, size_t size) {
  std::vector<uint8_t> work = CalibRecordBytes(f);
  if (size >= 1360) {
    // The cast wraps modulo 256: i = 36 gives 255 and i = 37 gives 262, stored as 6.
    for (int i = 0; i < 472; ++i) work.push_back(f.zeroAppendix1 ? 0 : static_cast<uint8_t>(i * 7 + 3));
  }
  if (size >= 2208) {
    const std::vector<uint8_t> app2 = CalibAppendix2Bytes(f);
    work.insert(work.end(), app2.begin(), app2.end());
  }
  // A size of 1000 leaves 112 zeros after the record, and 500 cuts it. This comes before the swap,
  // so pairs are formed in the final length.
  work.resize(size, 0);
  return SwapPairs(work);
}

std::string CalibJson(const CalibFields& f, const CalibJsonOptions& o) {
  std::vector<std::pair<std::string, std::string>> kv = {
      {"IntrinsicsL", Rows3(f.intrinsicsL)},
      {"IntrinsicsR", Rows3(f.intrinsicsR)},
      {"DistortionsL", Array<8>(f.distortionsL.data())},
      {"DistortionsR", Array<8>(f.distortionsR.data())},
      {"RotationMatrixL2R", Rows3(f.rotationMatrixL2R)},
      {"RotationAngleL2R", Array<3>(f.rotationAngleL2R.data())},
      {"TranslationL2R", Array<3>(f.translationL2R.data())},
      {"CalibWidthL", std::to_string(f.calibWidthL)},
      {"CalibHeightL", std::to_string(f.calibHeightL)},
      {"CalibWidthR", std::to_string(f.calibWidthR)},
      {"CalibHeightR", std::to_string(f.calibHeightR)},
  };
  if (o.optionalArrays) {
    const auto floats = [](const std::array<float, 6>& a) {
      std::string s = "[";
      for (size_t i = 0; i < a.size(); ++i) s += (i ? ", " : "") + Num(a[i]);
      return s + "]";
    };
    const auto rows = [](const std::array<Dist8, 6>& r) {
      std::string s = "[";
      for (size_t i = 0; i < r.size(); ++i) s += (i ? ",\n    " : "") + Array<8>(r[i].data());
      return s + "]";
    };
    kv.push_back({"AFShotDistancesL", floats(f.afShotDistancesL)});
    kv.push_back({"AFShotDistancesR", floats(f.afShotDistancesR)});
    kv.push_back({"OptimizedDistortionsL", rows(f.optimizedDistortionsL)});
    kv.push_back({"OptimizedDistortionsR", rows(f.optimizedDistortionsR)});
  }
  // Override texts go in verbatim, without quoting or checking, so a test can supply malformed
  // values too. Keys not yet present are appended in the map's sorted order.
  for (const auto& r : o.raw) {
    bool found = false;
    for (auto& p : kv)
      if (p.first == r.first) p.second = r.second, found = true;
    if (!found) kv.push_back(r);
  }
  std::string s = "{\n";
  bool first = true;
  for (const auto& p : kv) {
    // Omission is tested last, so it also drops a key that an override replaced or added.
    if (p.first == o.omit) continue;
    s += (first ? "  \"" : ",\n  \"") + p.first + "\": " + p.second;
    first = false;
  }
  return s + "\n}\n";
}

DualCamCalibInfo CalibInfo(const std::string& path, int cropW, int cropH, int outW, int outH) {
  DualCamCalibInfo info;
  std::memset(&info, 0, sizeof info);
  // The copy stops one byte short of the field, and the memset above has already put the
  // terminator there; a longer path is cut.
  std::strncpy(info.calibPath, path.c_str(), sizeof info.calibPath - 1);
  info.cropWidthL = info.cropWidthR = cropW;
  info.cropHeightL = info.cropHeightR = cropH;
  info.outWidthL = info.outWidthR = outW;
  info.outHeightL = info.outHeightR = outH;
  return info;
}

}  // namespace ryxtest
