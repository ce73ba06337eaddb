// The road record: the whole road of the library on fixed inputs, every
// output byte digested and compared with the record committed for this lane
// (scalar paths: code/depth/tests/data/road_record_scalar.txt; NEON paths:
// road_record_neon.txt). It is the judge of changes that must not move a
// single output bit: a failure names every stream whose bytes changed.
//
// What is recorded, per road (a scene at a mounting angle and calibration):
// the distortion table export; every processing call's status, update flag,
// focal length and output depth; after every worker turn that took a frame
// the engine's sparse depth and confidences, the matcher's disparity image,
// the self-calibration state buffer and the dense solution; every log line
// (priority, tag, text), standard output and standard error. Besides the
// roads, the matcher, the depth coding and both dense solvers run directly
// on the Middlebury pairs over disparities the roads do not reach, and the
// depth coding over every 16-bit disparity.
//
// Re-recording, after a change that is meant to move outputs (run from the
// checkout; the digest file is written into the folder):
//   scalar lane (the tsan lane compares against the same file):
//     cmake --build --preset host -j 3 --target ryx_road_record_test
//     rm -rf /tmp/road_scalar
//     RYX_ROAD_RECORD_DIR=/tmp/road_scalar build/host/ryx_road_record_test
//     cp /tmp/road_scalar/road_record_scalar.txt code/depth/tests/data/
//   NEON lane (aarch64 under qemu):
//     cmake --build --preset aarch64 -j 3 --target ryx_road_record_test
//     rm -rf /tmp/road_neon
//     RYX_ROAD_RECORD_DIR=/tmp/road_neon qemu-aarch64-static -L /usr/aarch64-linux-gnu
//         -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib build/aarch64/ryx_road_record_test
//     (one command line)
//     cp /tmp/road_neon/road_record_neon.txt code/depth/tests/data/
// A recording run writes every stream's full bytes beside the digest file and
// only reports (does not fail on) streams that differ from the committed
// record. To check a change byte by byte: record before it into a folder,
// then run with RYX_ROAD_COMPARE_DIR=that folder after it; the run then
// compares with that recording instead of the committed one and names the
// first differing byte of every stream that moved.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "calib_fixtures.h"
#include "hfbs.h"
#include "kuzo_dualcam_depth_preview.h"
#include "ryx_bgrid_temporally.h"
#include "ryx_depth_timing.h"
#include "ryx_dualcam_depth.h"
#include "ryx_dualcam_depth_preview.h"
#include "ryx_image.h"
#include "ryx_png_reader.h"
#include "ryx_simd.h"
#include "ryx_stereo_scene.h"
#include "ryx_test_matcher.h"
#include "ryx_stereo_setup.h"
#include "ryx_stereobm.h"
#include "ryx_test_support.h"

#if RYX_HAVE_OPENCV && !defined(__SANITIZE_THREAD__)
#include <opencv2/imgcodecs.hpp>
#define RYX_ROAD_CHECK_PNG_WITH_OPENCV 1
#endif

namespace {

#if defined(RYX_NEON)
constexpr const char* kLane = "neon";
#else
constexpr const char* kLane = "scalar";
#endif

// Processing calls per road: enough for the first five hand-overs, the
// long-interval mode with tracked and untracked calls, a moving reference
// point, rectangles, a missing auxiliary image, a frame replaced while it
// waits for the worker, slow calls and the short-interval mode after them,
// and the three stabilisation modes.
constexpr int kFrames = 48;

// --- SHA-256 -----------------------------------------------------------------

class Sha256 {
 public:
  Sha256() {
    static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(h_, kInit, sizeof h_);
  }
  void Update(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_ += n;
    if (fill_ > 0) {
      const size_t take = std::min(n, sizeof block_ - fill_);
      std::memcpy(block_ + fill_, p, take);
      fill_ += take;
      p += take;
      n -= take;
      if (fill_ < sizeof block_) return;
      Compress(block_);
      fill_ = 0;
    }
    for (; n >= 64; p += 64, n -= 64) Compress(p);
    std::memcpy(block_, p, n);
    fill_ = n;
  }
  std::string HexDigest() {
    const uint64_t bits = bytes_ * 8;
    const uint8_t one = 0x80, zero = 0;
    Update(&one, 1);
    while (fill_ != 56) Update(&zero, 1);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(len, 8);
    char hex[65];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h_[i]);
    return std::string(hex, 64);
  }

 private:
  static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  void Compress(const uint8_t* p) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = (static_cast<uint32_t>(p[4 * i]) << 24) | (static_cast<uint32_t>(p[4 * i + 1]) << 16) |
             (static_cast<uint32_t>(p[4 * i + 2]) << 8) | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
  }
  uint32_t h_[8];
  uint8_t block_[64];
  size_t fill_ = 0;
  uint64_t bytes_ = 0;
};

std::string Sha256Hex(const std::string& s) {
  Sha256 h;
  h.Update(s.data(), s.size());
  return h.HexDigest();
}

// --- streams -----------------------------------------------------------------

struct Digest {
  std::string name;
  uint64_t size = 0;
  std::string hex;
};
using Digests = std::vector<Digest>;

// Every output stream's digest, and in the developer modes its bytes: written
// to a folder (record) or compared with a folder's recording (compare), with
// the first differing offset and the chunk (frame, pass) it falls in.
class Recorder {
 public:
  Recorder(std::string recordDir, std::string compareDir)
      : recordDir_(std::move(recordDir)), compareDir_(std::move(compareDir)) {}
  ~Recorder() {
    for (auto& s : streams_)
      if (s->out) std::fclose(s->out);
  }

  void Add(const std::string& name, const std::string& label, const void* data, size_t n) {
    Stream& s = Get(name);
    s.chunks.emplace_back(s.size, label);
    s.sha.Update(data, n);
    if (s.out && n > 0 && std::fwrite(data, 1, n, s.out) != n) ADD_FAILURE() << "cannot write stream " << name;
    if (s.haveRef && s.firstDiff < 0) {
      const uint8_t* p = static_cast<const uint8_t*>(data);
      for (size_t i = 0; i < n; ++i) {
        const uint64_t at = s.size + i;
        if (at >= s.ref.size() || s.ref[at] != p[i]) {
          s.firstDiff = static_cast<int64_t>(at);
          break;
        }
      }
    }
    s.size += n;
  }
  void AddText(const std::string& name, const std::string& label, const std::string& text) {
    Add(name, label, text.data(), text.size());
  }
  // Plane 0 of an image, rows without their padding.
  void AddImage(const std::string& name, const std::string& label, const KImage& im) {
    const size_t row = static_cast<size_t>(im.width) * ryxImageBpp(im.format);
    std::vector<uint8_t> bytes(row * static_cast<size_t>(std::max(im.height, 0)));
    for (int y = 0; y < im.height; ++y)
      std::memcpy(&bytes[y * row], im.data[0] + static_cast<ptrdiff_t>(y) * im.stride[0], row);
    Add(name, label, bytes.data(), bytes.size());
  }

  Digests Finish() {
    Digests out;
    for (auto& s : streams_) {
      if (s->out) {
        std::fclose(s->out);
        s->out = nullptr;
      }
      out.push_back({s->name, s->size, s->sha.HexDigest()});
    }
    return out;
  }

  // Compare mode: one line per stream whose bytes differ from the recording.
  std::vector<std::string> ByteDifferences() const {
    std::vector<std::string> out;
    for (const auto& s : streams_) {
      if (!s->haveRef) {
        out.push_back(s->name + ": no recording in " + compareDir_);
        continue;
      }
      int64_t at = s->firstDiff;
      if (at < 0 && s->ref.size() != s->size) at = static_cast<int64_t>(std::min<uint64_t>(s->ref.size(), s->size));
      if (at < 0) continue;
      std::string where;
      for (const auto& c : s->chunks)
        if (c.first <= static_cast<uint64_t>(at)) where = c.second + " +" + std::to_string(at - c.first);
      std::ostringstream line;
      line << s->name << ": first difference at byte " << at << " (" << where << "), " << s->size
           << " bytes now, " << s->ref.size() << " recorded";
      out.push_back(line.str());
    }
    return out;
  }

  static std::string FileName(const std::string& stream) {
    std::string f = stream;
    std::replace(f.begin(), f.end(), '/', '.');
    return f + ".bin";
  }

 private:
  struct Stream {
    std::string name;
    Sha256 sha;
    uint64_t size = 0;
    std::vector<std::pair<uint64_t, std::string>> chunks;
    FILE* out = nullptr;
    bool haveRef = false;
    std::vector<uint8_t> ref;
    int64_t firstDiff = -1;
  };

  Stream& Get(const std::string& name) {
    auto it = index_.find(name);
    if (it != index_.end()) return *streams_[it->second];
    index_[name] = streams_.size();
    streams_.push_back(std::make_unique<Stream>());
    Stream& s = *streams_.back();
    s.name = name;
    // The recording first: the two folders may be one.
    if (!compareDir_.empty()) {
      std::ifstream f(compareDir_ + "/" + FileName(name), std::ios::binary);
      if (f) {
        s.ref.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        s.haveRef = true;
      }
    }
    if (!recordDir_.empty()) {
      const std::string path = recordDir_ + "/" + FileName(name);
      s.out = std::fopen(path.c_str(), "wb");
      if (!s.out) ADD_FAILURE() << "cannot create " << path;
    }
    return s;
  }

  std::string recordDir_, compareDir_;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::map<std::string, size_t> index_;
};

std::string DigestFileName() { return std::string("road_record_") + kLane + ".txt"; }

std::string DigestFileText(const Digests& d) {
  std::ostringstream o;
  o << "# road record of the " << kLane << " lane, " << kFrames << " frames per road: stream, bytes, SHA-256\n";
  for (const Digest& x : d) o << x.name << " " << x.size << " " << x.hex << "\n";
  return o.str();
}

// False when the file cannot be read.
bool ReadDigestFile(const std::string& path, Digests* out, int* frames) {
  std::ifstream f(path);
  if (!f) return false;
  std::string line;
  *frames = -1;
  while (std::getline(f, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      const size_t at = line.find(" frames per road");
      const size_t comma = line.rfind(", ", at);
      if (at != std::string::npos && comma != std::string::npos)
        *frames = std::atoi(line.c_str() + comma + 2);
      continue;
    }
    std::istringstream in(line);
    Digest d;
    if (in >> d.name >> d.size >> d.hex) out->push_back(d);
  }
  return true;
}

// Every stream that differs, is new or is missing.
std::vector<std::string> DigestDifferences(const Digests& expected, const Digests& actual) {
  std::map<std::string, const Digest*> want;
  for (const Digest& d : expected) want[d.name] = &d;
  std::vector<std::string> out;
  for (const Digest& d : actual) {
    auto it = want.find(d.name);
    if (it == want.end()) {
      out.push_back(d.name + ": not in the record");
      continue;
    }
    if (it->second->size != d.size || it->second->hex != d.hex)
      out.push_back(d.name + ": " + std::to_string(d.size) + " bytes " + d.hex.substr(0, 16) + "..., recorded " +
                    std::to_string(it->second->size) + " bytes " + it->second->hex.substr(0, 16) + "...");
    want.erase(it);
  }
  for (const auto& left : want) out.push_back(left.first + ": recorded but not produced");
  return out;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "  " + l + "\n";
  return s;
}

// --- text normalisation ------------------------------------------------------

// What legitimately varies between runs is replaced by a placeholder:
// pointer values (%p prints 0x and hex digits), the milliseconds of the
// timing lines (measured, and their averages are process-wide totals over
// every engine the process ran), and the milliseconds of the slow-call line.
std::string Normalise(const std::string& in) {
  std::string s;
  s.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    if (in.compare(i, 2, "0x") == 0 && i + 2 < in.size() && std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
      s += "0x<p>";
      i += 2;
      while (i < in.size() && std::isxdigit(static_cast<unsigned char>(in[i]))) ++i;
      continue;
    }
    s += in[i++];
  }
  // "%8.3f ms" after "time:" and after "avg"; the value after "depth (ms) =".
  auto blank = [&s](const std::string& before, const std::string& after) {
    for (size_t at = s.find(before); at != std::string::npos; at = s.find(before, at + 1)) {
      const size_t from = at + before.size();
      const size_t to = s.find(after, from);
      const size_t eol = s.find('\n', from);
      if (to == std::string::npos || (eol != std::string::npos && to > eol)) continue;
      s.replace(from, to - from, " <ms>");
    }
  };
  blank("time:", " ms avg");
  blank("ms avg", " ms");
  blank("depth (ms) =", ",useh:");
  return s;
}

// One line per log call: priority, tag and the text with its newlines and
// other control bytes escaped, so that a text with or without its final
// newline stays apart.
std::string LogText(const std::vector<ryxhost::LogLine>& lines) {
  std::string s;
  for (const ryxhost::LogLine& l : lines) {
    s += std::to_string(l.priority) + " " + l.tag + " ";
    for (const char ch : Normalise(l.text)) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if (c == '\\') {
        s += "\\\\";
      } else if (c == '\n') {
        s += "\\n";
      } else if (c < 0x20 || c >= 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        s += hex;
      } else {
        s += ch;
      }
    }
    s += "\n";
  }
  return s;
}

// Log lines, standard output and standard error of a stretch of the run.
class Capture {
 public:
  Capture() {
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    log_ = std::make_unique<ryxtest::LogCapture>();
  }
  ~Capture() {
    if (log_) Stop(nullptr, "");
  }
  void Stop(Recorder* rec, const std::string& prefix) {
    log_->Stop();
    std::fflush(stderr);
    const std::string err = testing::internal::GetCapturedStderr();
    if (rec) {
      rec->AddText(prefix + "log", "log", LogText(log_->lines()));
      rec->AddText(prefix + "stdout", "stdout", Normalise(log_->stdoutText()));
      rec->AddText(prefix + "stderr", "stderr", Normalise(err));
    }
    log_.reset();
  }

 private:
  std::unique_ptr<ryxtest::LogCapture> log_;
};

// --- the engine's clock ------------------------------------------------------

// Stands still, except that an armed call duration makes the first reading
// return the old time and every later one the time plus the duration: a
// processing call then lasts exactly that long, from its first reading.
std::atomic<int64_t> g_nowUs{1000000};
std::atomic<int64_t> g_jumpUs{0};
int64_t ScriptClock() {
  const int64_t v = g_nowUs.load();
  g_nowUs.store(v + g_jumpUs.exchange(0));
  return v;
}

// --- inputs ------------------------------------------------------------------

// One picture of a road: the main image (luma and interleaved 4:2:0 chroma)
// and the auxiliary luma, w x h, rows without padding.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> mainY, mainUV, aux;
};

// Clockwise quarter turns of a w x h plane (positive angles turn clockwise).
std::vector<uint8_t> Turn(const std::vector<uint8_t>& src, int w, int h, int angle) {
  std::vector<uint8_t> dst(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = src[static_cast<size_t>(y) * w + x];
      if (angle == 90) dst[static_cast<size_t>(x) * h + (h - 1 - y)] = v;  // h wide, w high
      else if (angle == 270) dst[static_cast<size_t>(w - 1 - x) * h + y] = v;
      else dst[static_cast<size_t>(h - 1 - y) * w + (w - 1 - x)] = v;  // 180
    }
  return dst;
}

// 4:2:0 chroma pairs of a w x h frame from per-pixel U and V (2 x 2 means).
std::vector<uint8_t> ChromaPairs(const std::vector<uint8_t>& u, const std::vector<uint8_t>& v, int w, int h) {
  std::vector<uint8_t> uv(static_cast<size_t>(w) * (h / 2));
  for (int y = 0; y + 1 < h; y += 2)
    for (int x = 0; x + 1 < w; x += 2) {
      auto mean = [&](const std::vector<uint8_t>& p) {
        const size_t i = static_cast<size_t>(y) * w + x;
        return static_cast<uint8_t>((p[i] + p[i + 1] + p[i + w] + p[i + w + 1] + 2) >> 2);
      };
      uv[static_cast<size_t>(y / 2) * w + x] = mean(u);
      uv[static_cast<size_t>(y / 2) * w + x + 1] = mean(v);
    }
  return uv;
}

// The synthetic pair of the end-to-end tests as the cameras deliver it at a
// mounting angle (a misaligned textured background with a nearer box):
// quarter turns show the scene of the engine's work frame turned back by the
// turn the engine undoes; other angles the scene seen through a turn by the
// whole angle. The near box is tinted in the chroma so that the grids of the
// dense pass and the tracking see colour. `shift` moves the view to the left
// by that many pixels (the last column repeats), a camera pan.
Picture SyntheticPicture(int w, int h, int angle, int shift) {
  std::vector<uint8_t> main, aux, mask;
  if (angle % 90 != 0 || angle == 0) {
    const selfcalscene::Scene s(w, h, angle, angle == 0 ? 40 : 130);
    main = s.imgL;
    aux = s.imgR;
    mask = s.nearMask;
  } else {
    const bool portrait = angle != 180;
    const int cw = portrait ? h : w, ch = portrait ? w : h;
    const selfcalscene::Scene s(cw, ch);
    main = Turn(s.imgL, cw, ch, angle);
    aux = Turn(s.imgR, cw, ch, angle);
    mask = Turn(s.nearMask, cw, ch, angle);
  }
  Picture p;
  p.w = w;
  p.h = h;
  auto pan = [&](const std::vector<uint8_t>& v) {
    std::vector<uint8_t> o(v.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) o[static_cast<size_t>(y) * w + x] = v[static_cast<size_t>(y) * w + std::min(x + shift, w - 1)];
    return o;
  };
  p.mainY = pan(main);
  p.aux = pan(aux);
  mask = pan(mask);
  std::vector<uint8_t> u(mask.size()), v(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) {
    u[i] = mask[i] ? 112 : 128;
    v[i] = mask[i] ? 146 : 128;
  }
  p.mainUV = ChromaPairs(u, v, w, h);
  return p;
}

// Area resampling of an interleaved 8-bit image (channels c) to dw x dh:
// every output pixel is the mean of the input area it covers, rounded.
std::vector<uint8_t> AreaResize(const std::vector<uint8_t>& src, int sw, int sh, int c, int dw, int dh) {
  struct Tap {
    int at;
    double weight;
  };
  auto taps = [](int from, int to) {
    std::vector<std::vector<Tap>> t(to);
    const double scale = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
      const double a = i * scale, b = (i + 1) * scale;
      for (int k = static_cast<int>(std::floor(a)); k < from && k < b; ++k) {
        const double lo = std::max(a, static_cast<double>(k)), hi = std::min(b, static_cast<double>(k + 1));
        if (hi > lo) t[i].push_back({k, (hi - lo) / scale});
      }
    }
    return t;
  };
  const auto tx = taps(sw, dw), ty = taps(sh, dh);
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * c);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      for (int k = 0; k < c; ++k) {
        double sum = 0;
        for (const Tap& b : ty[y]) {
          double row = 0;
          for (const Tap& a : tx[x]) row += a.weight * src[(static_cast<size_t>(b.at) * sw + a.at) * c + k];
          sum += b.weight * row;
        }
        out[(static_cast<size_t>(y) * dw + x) * c + k] = static_cast<uint8_t>(std::min(255.0, std::floor(sum + 0.5)));
      }
  return out;
}

// Integer BT.601 luma and chroma of an RGB pixel.
inline uint8_t Luma(int r, int g, int b) { return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8); }
inline uint8_t ChromaU(int r, int g, int b) {
  return static_cast<uint8_t>(std::clamp(((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128, 0, 255));
}
inline uint8_t ChromaV(int r, int g, int b) {
  return static_cast<uint8_t>(std::clamp(((128 * r - 107 * g - 21 * b + 128) >> 8) + 128, 0, 255));
}

constexpr const char* kMiddlebury[] = {"tsukuba", "venus", "cones", "teddy"};

// A Middlebury pair at w x h as the engine's cameras: the engine's auxiliary
// camera sees a point further right than its main camera, so the scene's
// right view is the main image and its left view the auxiliary one.
bool MiddleburyPicture(const std::string& scene, int w, int h, Picture* p, std::string* why) {
  const std::string dir = ryxtest::SharedDir() + "/data/stereo/middlebury/" + scene + "/";
  ryxpng::Image l, r;
  if (!ryxpng::Read(dir + "imL.png", &l, why) || !ryxpng::Read(dir + "imR.png", &r, why)) return false;
  if (l.channels != 3 || r.channels != 3 || l.width != r.width || l.height != r.height) {
    *why = scene + ": expected an RGB pair of one size";
    return false;
  }
  const std::vector<uint8_t> ls = AreaResize(l.data, l.width, l.height, 3, w, h);
  const std::vector<uint8_t> rs = AreaResize(r.data, r.width, r.height, 3, w, h);
  const size_t n = static_cast<size_t>(w) * h;
  p->w = w;
  p->h = h;
  p->mainY.resize(n);
  p->aux.resize(n);
  std::vector<uint8_t> u(n), v(n);
  for (size_t i = 0; i < n; ++i) {
    const int R = rs[3 * i], G = rs[3 * i + 1], B = rs[3 * i + 2];
    p->mainY[i] = Luma(R, G, B);
    u[i] = ChromaU(R, G, B);
    v[i] = ChromaV(R, G, B);
    p->aux[i] = Luma(ls[3 * i], ls[3 * i + 1], ls[3 * i + 2]);
  }
  p->mainUV = ChromaPairs(u, v, w, h);
  return true;
}

// The synthetic scene's calibration (a 4000 x 3000 pair of distortion-free
// pinholes), optionally with lens distortion (a different one per camera,
// so that the exported table is not close to the identity).
std::vector<uint8_t> SceneBlob(bool lensDistortion) {
  ryxtest::CalibFields f = selfcalscene::SceneCalibFields();
  if (lensDistortion) {
    f.distortionsL = ryxtest::DistortionVector(-0.04, 0.012, 0.0006, -0.0004);
    f.distortionsR = ryxtest::DistortionVector(0.03, -0.008, -0.0005, 0.0003);
  }
  return ryxtest::CalibBlob(f, 888);
}

// The same cameras for a 1920 x 1080 preview and a depth of w x h.
std::vector<uint8_t> WideSceneBlob(int w, int h) {
  ryxtest::CalibFields f = selfcalscene::SceneCalibFields();
  const double s = w / 1920.0;
  f.intrinsicsL = f.intrinsicsR =
      ryxtest::CameraMatrix(selfcalscene::kFocal / s, selfcalscene::kFocal / s, (w - 1) / 2.0 / s, (h - 1) / 2.0 / s);
  f.calibWidthL = f.calibWidthR = 1920;
  f.calibHeightL = f.calibHeightR = 1080;
  return ryxtest::CalibBlob(f, 888);
}

// --- one road ----------------------------------------------------------------

struct Road {
  std::string name;
  int previewW = 4000, previewH = 3000;
  int angle = 0;
  std::vector<uint8_t> blob;
  std::vector<Picture> pictures;
  std::function<int(int)> pictureAt;  // frame -> picture
};

// What the caller does on frame n. The rectangles are in preview pixels of
// a 4000 x 3000 frame (scaled for others); the reference point is the
// preview's centre moved by (dx, 0) preview pixels.
struct Step {
  int dx;
  std::vector<KRect> rects;
  int rectNum;
  bool aux;   // hands in the auxiliary image
  bool turn;  // one worker turn after the call; without it the frame waits and the next call replaces it
  bool slow;  // the call lasts 80 ms on the engine's clock
  int antiShake;
};

Step StepAt(int n) {
  Step s;
  // Still, then a jump of 30 pixels at 13 (a move for the next sixteen
  // calls), then 20 pixels more at 40 (not a move).
  s.dx = n < 13 ? 0 : n < 40 ? 30 : 50;
  s.rectNum = 0;
  if (n >= 6 && n <= 11) {
    s.rects = {{1800, 1300, 2200, 1700}, {200, 200, 900, 800}};  // the first holds the point
    s.rectNum = 2;
  } else if (n >= 20 && n <= 24) {
    s.rects = {{200, 200, 900, 800}, {3000, 2000, 3800, 2800}, {1700, 1100, 1900, 1400}};  // none holds it
    s.rectNum = 3;
  } else if (n == 26) {
    s.rects = {{1800, 1300, 2200, 1700}};
    s.rectNum = 101;  // counts as no rectangle
  }
  s.aux = n != 13;             // a hand-over without auxiliary image is held back
  s.turn = n != 2 && n != 17;
  s.slow = n >= 31 && n <= 34;
  s.antiShake = n < 24 ? 0 : n < 36 ? 1 : 2;
  return s;
}

void RunRoad(const Road& road, Recorder& rec, int frames) {
  const std::string p = road.name + "/";
  ASSERT_FALSE(road.pictures.empty());
  const int w = road.pictures[0].w, h = road.pictures[0].h;
  for (size_t i = 0; i < road.pictures.size(); ++i) {
    const Picture& pic = road.pictures[i];
    const std::string label = "picture " + std::to_string(i);
    rec.Add(p + "input", label + " main luma", pic.mainY.data(), pic.mainY.size());
    rec.Add(p + "input", label + " main chroma", pic.mainUV.data(), pic.mainUV.size());
    rec.Add(p + "input", label + " auxiliary", pic.aux.data(), pic.aux.size());
  }

  ryxhost::PropertyClearAll();
  ryxdepthtest::SetWorkerAutostart(false);
  ryxdepthtest::SetSparsePass(nullptr);
  g_nowUs = 1000000;
  g_jumpUs = 0;
  ryxDepthSetClock(ScriptClock);

  std::string calls;
  Capture cap;
  // The distortion table, exported for the depth size at the mounting angle.
  std::vector<float> lut(2 * static_cast<size_t>(w) * h, 0.0f);
  Ryx_rectifyParasPreview_S t;
  std::memset(&t, 0, sizeof t);
  t.imgWidthL = t.imgWidthR = w;
  t.imgHeightL = t.imgHeightR = h;
  t.lutWidth = w;
  t.lutHeight = h;
  t.rotation = road.angle;
  std::vector<uint8_t> blob = road.blob;
  calls += "table export " + std::to_string(KUZO_SaveDistortionLUTPreview(t, blob.data(), 0, lut.data(), nullptr)) + "\n";
  rec.Add(p + "lut", "table", lut.data(), lut.size() * sizeof(float));

  int dw = 0, dh = 0;
  const int sizeStatus = KUZO_Dualcam_depth_size_preview(road.previewW, road.previewH, &dw, &dh, 0);
  calls += "depth size " + std::to_string(sizeStatus) + " " + std::to_string(dw) + "x" + std::to_string(dh) +
           ", state size " + std::to_string(KUZO_SelfCalibSizePreview()) + "\n";
  std::vector<uint8_t> state(static_cast<size_t>(KUZO_SelfCalibSizePreview()), 0);
  KDCB_DEPTH_INIT_PARAMS params;
  std::memset(&params, 0, sizeof params);
  params.srcImgW = road.previewW;
  params.srcImgH = road.previewH;
  params.camera_structure = road.angle;
  params.pCalibData = blob.data();
  params.pCalibState = state.data();
  params.pfDistortLUT = lut.data();
  void* handle = KUZO_DualCam_Create_Preview();
  ASSERT_NE(handle, nullptr);
  const int initStatus = KUZO_Dualcam_depth_init_preview(handle, &params);
  int focal = -1;
  const int focalStatus = KUZO_Dualcam_depth_Get_FocalLength(handle, &focal);
  calls += "init " + std::to_string(initStatus) + ", focal length " + std::to_string(focalStatus) + " " +
           std::to_string(focal) + "\n";
  ASSERT_EQ(initStatus, 0) << road.name;
  StruHandleEngine* hd = static_cast<StruHandleEngine*>(handle);
  StruDepthEngine* e = hd->pstruDepthEngine;
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->iDepthW, w) << road.name;
  ASSERT_EQ(e->iDepthH, h) << road.name;

  KImage L = ryxImageCreate(w, h, RYX_NV21), R = ryxImageCreate(w, h, RYX_GRAY), out = ryxImageCreate(w, h, RYX_GRAY);
  ASSERT_TRUE(L.data[0] && L.data[1] && R.data[0] && out.data[0]);
  for (int y = 0; y < h; ++y) std::memset(out.data[0] + static_cast<ptrdiff_t>(y) * out.stride[0], 0xA5, w);

  const double sx = road.previewW / 4000.0, sy = road.previewH / 3000.0;
  for (int n = 0; n < frames; ++n) {
    const Step s = StepAt(n);
    const Picture& pic = road.pictures[road.pictureAt(n)];
    for (int y = 0; y < h; ++y) {
      std::memcpy(L.data[0] + static_cast<ptrdiff_t>(y) * L.stride[0], &pic.mainY[static_cast<size_t>(y) * w], w);
      std::memcpy(R.data[0] + static_cast<ptrdiff_t>(y) * R.stride[0], &pic.aux[static_cast<size_t>(y) * w], w);
    }
    for (int y = 0; y < h / 2; ++y)
      std::memcpy(L.data[1] + static_cast<ptrdiff_t>(y) * L.stride[1], &pic.mainUV[static_cast<size_t>(y) * w], w);
    KDCB_DEPTH_INPUT_PARAM in;
    std::memset(&in, 0, sizeof in);
    in.iRefPointX = road.previewW / 2 + s.dx;
    in.iRefPointY = road.previewH / 2;
    std::vector<KRect> rects = s.rects;
    for (KRect& r : rects) {
      r.left = static_cast<int>(r.left * sx);
      r.right = static_cast<int>(r.right * sx);
      r.top = static_cast<int>(r.top * sy);
      r.bottom = static_cast<int>(r.bottom * sy);
    }
    in.iRectNum = s.rectNum;
    in.pRects = rects.empty() ? nullptr : rects.data();
    in.anti_shake_mode = s.antiShake;
    int update = -1, focalOut = -1;
    g_jumpUs = s.slow ? 80000 : 0;
    const int st = KUZO_Dualcam_depth_process_preview(handle, &L, s.aux ? &R : nullptr, &out, &in, &update, &focalOut);
    g_jumpUs = 0;
    const std::string frame = "frame " + std::to_string(n);
    calls += frame + ": status " + std::to_string(st) + ", update " + std::to_string(update) + ", focal length " +
             std::to_string(focalOut) + "\n";
    rec.AddImage(p + "depth_out", frame, out);

    if (!s.turn) continue;
    // The frame the worker takes in this turn, if any (the test runs the
    // worker on this thread, so nothing else touches the engine now).
    const bool takes = e->iNewFrame != 0;
    const int taken = e->iFrameSp;
    ryxdepthtest::WorkerTurn(handle);
    if (!takes) continue;
    const std::string pass = "pass on frame " + std::to_string(taken) + " (after call " + std::to_string(n) + ")";
    calls += pass + "\n";
    rec.AddImage(p + "sparse_depth", pass, e->pRyxDepth);
    rec.AddImage(p + "sparse_conf", pass, e->pRyxConf);
    StruDualcamDepth* d = e->pDualcamDepth;
    if (d && d->iBuffersMade && d->disparity.data[0]) rec.AddImage(p + "disparity", pass, d->disparity);
    rec.Add(p + "calib_state", pass, state.data(), state.size());
    BilateralSolver* ws = d && d->pTemporalSolver ? d->pTemporalSolver->pWorkSolver : nullptr;
    if (ws && ws->grid && ws->solution && ws->grid->nVertices > 0) {
      const int32_t nv = ws->grid->nVertices;
      rec.Add(p + "dense_solution", pass, &nv, sizeof nv);
      rec.Add(p + "dense_solution", pass + " keys", ws->grid->keys, sizeof(int32_t) * nv);
      rec.Add(p + "dense_solution", pass + " values", ws->solution, sizeof(float) * nv);
    }
  }

  calls += "free " + std::to_string(KUZO_Dualcam_depth_free_preview(handle)) + "\n";
  calls += "destroy " + std::to_string(KUZO_DualCam_Destroy_Preview(handle)) + "\n";
  ryxImageFree(&L);
  ryxImageFree(&R);
  ryxImageFree(&out);
  cap.Stop(&rec, p);
  rec.AddText(p + "calls", "calls", calls);

  ryxDepthSetClock(nullptr);
  ryxdepthtest::SetWorkerAutostart(true);
}

// --- the stages directly, on the Middlebury pairs -----------------------------

KImage Gray(const std::vector<uint8_t>& v, int w, int h) {
  KImage im = ryxImageCreate(w, h, RYX_GRAY);
  for (int y = 0; y < h; ++y) std::memcpy(im.data[0] + static_cast<ptrdiff_t>(y) * im.stride[0], &v[static_cast<size_t>(y) * w], w);
  return im;
}

struct Owned {
  KImage im;
  explicit Owned(KImage i) : im(i) {}
  ~Owned() { ryxImageFree(&im); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

// The census matcher as the stereo setup configures it.
using Matcher = ryxtest::LiveMatcher;

// Depth codings recorded: focal length, baseline, scale flag. Together they
// reach all three pieces of the code curve on the Middlebury disparities.
struct Coding {
  float focal, baseline;
  int scaleFlag;
};
constexpr Coding kCodings[] = {{400.0f, 12.0f, 2}, {400.0f, 12.0f, 1}, {900.0f, 45.0f, 2}, {60.0f, 6.0f, 2}};

void RunMiddleburyStages(const std::string& scene, const Picture& pic, Recorder& rec) {
  const std::string p = "stages_" + scene + "/";
  const int w = pic.w, h = pic.h;
  Owned main(Gray(pic.mainY, w, h)), aux(Gray(pic.aux, w, h));
  Owned disp(ryxImageCreate(w, h, RYX_S16)), dispHalf(ryxImageCreate(w, h, RYX_S16));
  Capture cap;
  std::string calls;
  // The whole range of these scenes at this width (up to 61 pixels), where
  // a road's range stops at its focal length and baseline; and half of it
  // with every other row, the road's mode for wide ranges.
  {
    Matcher m(3 - 64, 64);
    calls += "matcher 64 " + std::to_string(ryx_StereoBM_opt(m.p, &main.im, &aux.im, &disp.im, nullptr, false)) + "\n";
    rec.AddImage(p + "disparity_64", "disparity", disp.im);
  }
  {
    Matcher m(3 - 32, 32);
    calls += "matcher 32 " + std::to_string(ryx_StereoBM_opt(m.p, &main.im, &aux.im, &dispHalf.im, nullptr, true)) + "\n";
    rec.AddImage(p + "disparity_32_half_rows", "disparity", dispHalf.im);
  }
  Owned code(ryxImageCreate(w, h, RYX_GRAY)), conf(ryxImageCreate(w, h, RYX_S32));
  std::vector<std::unique_ptr<Owned>> codes;
  for (const Coding& c : kCodings) {
    codes.push_back(std::make_unique<Owned>(ryxImageCreate(w, h, RYX_GRAY)));
    convertDispS16ToDepthU8_opt(disp.im, &codes.back()->im, c.scaleFlag, c.focal, c.baseline);
    char label[96];
    std::snprintf(label, sizeof label, "focal %g baseline %g scale %d", c.focal, c.baseline, c.scaleFlag);
    rec.AddImage(p + "depth_code", label, codes.back()->im);
  }
  confFromSparseDepth(codes[0]->im, conf.im);
  rec.AddImage(p + "confidence", "confidence", conf.im);

  // The temporal solver of the dense pass: a first pass, then a second one
  // on another coding with the fast blend against the published first.
  Owned guide(ryxImageCreate(w, h, RYX_NV21)), unused(ryxImageCreate(w, h, RYX_GRAY));
  for (int y = 0; y < h; ++y)
    std::memcpy(guide.im.data[0] + static_cast<ptrdiff_t>(y) * guide.im.stride[0], &pic.mainY[static_cast<size_t>(y) * w], w);
  for (int y = 0; y < h / 2; ++y)
    std::memcpy(guide.im.data[1] + static_cast<ptrdiff_t>(y) * guide.im.stride[1], &pic.mainUV[static_cast<size_t>(y) * w], w);
  BilateralSolverTemporally* ts = BGrid_temporally_filter_Init(nullptr, nullptr);
  ASSERT_NE(ts, nullptr);
  for (int pass = 0; pass < 2; ++pass) {
    KImage& target = codes[pass == 0 ? 0 : 2]->im;
    Owned c2(ryxImageCreate(w, h, RYX_S32));
    confFromSparseDepth(target, c2.im);
    calls += "dense init " + std::to_string(RYX_DualCamera_DsDepth_init(ts, nullptr, guide.im, pass, pass));
    calls += ", solve " + std::to_string(RYX_DualCamera_DsDepth_solver(ts, nullptr, target, c2.im, unused.im, pass, pass)) + "\n";
    BilateralSolver* ws = ts->pWorkSolver;
    ASSERT_TRUE(ws && ws->grid && ws->solution);
    const int32_t nv = ws->grid->nVertices;
    const std::string label = "pass " + std::to_string(pass);
    rec.Add(p + "dense_solution", label, &nv, sizeof nv);
    rec.Add(p + "dense_solution", label + " keys", ws->grid->keys, sizeof(int32_t) * nv);
    rec.Add(p + "dense_solution", label + " values", ws->solution, sizeof(float) * nv);
    calls += std::string("published ") + (BGrid_temporally_filter_GetDepthEngine(ts, 0) ? "yes" : "no") + "\n";
  }
  BGrid_temporally_filter_Uninit(ts);

  cap.Stop(&rec, p);
  rec.AddText(p + "calls", "calls", calls);
}

// The hierarchical solver's exported entry, which the library does not call,
// on a crop of a Middlebury pair and its depth code (it logs three lines per
// pixel, so a small crop).
void RunHierarchicalStage(const Picture& pic, Recorder& rec) {
  const std::string p = "stages_hierarchical/";
  constexpr int w = 128, h = 96;
  const int x0 = (pic.w - w) / 2, y0 = (pic.h - h) / 2;
  Owned main(ryxImageCreate(pic.w, pic.h, RYX_GRAY)), aux(Gray(pic.aux, pic.w, pic.h));
  for (int y = 0; y < pic.h; ++y)
    std::memcpy(main.im.data[0] + static_cast<ptrdiff_t>(y) * main.im.stride[0], &pic.mainY[static_cast<size_t>(y) * pic.w], pic.w);
  Owned disp(ryxImageCreate(pic.w, pic.h, RYX_S16)), code(ryxImageCreate(pic.w, pic.h, RYX_GRAY));
  Capture cap;
  std::string calls;
  {
    Matcher m(3 - 64, 64);
    calls += "matcher " + std::to_string(ryx_StereoBM_opt(m.p, &main.im, &aux.im, &disp.im, nullptr, false)) + "\n";
  }
  convertDispS16ToDepthU8_opt(disp.im, &code.im, kCodings[0].scaleFlag, kCodings[0].focal, kCodings[0].baseline);
  Owned guide(ryxImageCreate(w, h, RYX_GRAY)), target(ryxImageCreate(w, h, RYX_GRAY)), conf8(ryxImageCreate(w, h, RYX_GRAY)),
      out(ryxImageCreate(w, h, RYX_GRAY));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t g = main.im.data[0][static_cast<ptrdiff_t>(y0 + y) * main.im.stride[0] + x0 + x];
      const uint8_t c = code.im.data[0][static_cast<ptrdiff_t>(y0 + y) * code.im.stride[0] + x0 + x];
      guide.im.data[0][static_cast<ptrdiff_t>(y) * guide.im.stride[0] + x] = g;
      target.im.data[0][static_cast<ptrdiff_t>(y) * target.im.stride[0] + x] = c;
      conf8.im.data[0][static_cast<ptrdiff_t>(y) * conf8.im.stride[0] + x] = c == 0 ? 0 : c == 255 ? 64 : 255;
      out.im.data[0][static_cast<ptrdiff_t>(y) * out.im.stride[0] + x] = 0;
    }
  rec.AddImage(p + "input", "guide", guide.im);
  rec.AddImage(p + "input", "target", target.im);
  rec.AddImage(p + "input", "confidence", conf8.im);
  HFBS* slots[3] = {nullptr, nullptr, nullptr};
  int stop = 0;
  for (int pass = 0; pass < 2; ++pass) {
    calls += "hierarchical " +
             std::to_string(RYX_DualCamera_DsDepth_slots(slots, guide.im, target.im, out.im, conf8.im, 0, 0, 0, &stop)) +
             "\n";
    rec.AddImage(p + "out", "pass " + std::to_string(pass), out.im);
  }
  for (HFBS*& sl : slots) {
    delete sl;
    sl = nullptr;
  }
  cap.Stop(&rec, p);
  rec.AddText(p + "calls", "calls", calls);
}

// The depth coding of every 16-bit disparity, beyond what any scene gives.
void RunCodingRamp(Recorder& rec) {
  Owned disp(ryxImageCreate(256, 256, RYX_S16)), code(ryxImageCreate(256, 256, RYX_GRAY)),
      conf(ryxImageCreate(256, 256, RYX_S32));
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const int16_t d = static_cast<int16_t>(y * 256 + x - 32768);
      std::memcpy(disp.im.data[0] + static_cast<ptrdiff_t>(y) * disp.im.stride[0] + 2 * x, &d, 2);
    }
  Capture cap;
  for (const Coding& c : kCodings) {
    convertDispS16ToDepthU8_opt(disp.im, &code.im, c.scaleFlag, c.focal, c.baseline);
    char label[96];
    std::snprintf(label, sizeof label, "focal %g baseline %g scale %d", c.focal, c.baseline, c.scaleFlag);
    rec.AddImage("coding_ramp/depth_code", label, code.im);
    confFromSparseDepth(code.im, conf.im);
    rec.AddImage("coding_ramp/confidence", label, conf.im);
  }
  cap.Stop(&rec, "coding_ramp/");
}

// --- the whole record --------------------------------------------------------

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Every road and stage; the digests in a fixed order.
Digests RunEverything(const std::string& recordDir, const std::string& compareDir,
                      std::vector<std::string>* byteDifferences) {
  Recorder rec(recordDir, compareDir);
  using selfcalscene::kH;
  using selfcalscene::kW;

  for (bool lens : {false, true})
    for (int angle : {0, 90, 270, 30}) {
      Road r;
      r.name = "synthetic_a" + std::to_string(angle) + (lens ? "_lens" : "");
      r.angle = angle;
      r.blob = SceneBlob(lens);
      r.pictures = {SyntheticPicture(kW, kH, angle, 0), SyntheticPicture(kW, kH, angle, 6)};
      r.pictureAt = [](int n) { return n >= 40 ? 1 : 0; };  // a pan of 6 pixels at 40
      RunRoad(r, rec, kFrames);
    }
  {
    // The 16:9 depth size, where the output filters run at full size.
    Road r;
    r.name = "synthetic_420x236";
    r.previewW = 1920;
    r.previewH = 1080;
    r.blob = WideSceneBlob(420, 236);
    r.pictures = {SyntheticPicture(420, 236, 0, 0), SyntheticPicture(420, 236, 0, 6)};
    r.pictureAt = [](int n) { return n >= 40 ? 1 : 0; };
    RunRoad(r, rec, kFrames);
  }
  std::vector<Picture> mb;
  for (const char* scene : kMiddlebury) {
    Picture pic;
    std::string why;
    EXPECT_TRUE(MiddleburyPicture(scene, kW, kH, &pic, &why)) << why;
    if (pic.w == 0) return {};
    mb.push_back(std::move(pic));
  }
  {
    // The four scenes one after the other, twelve frames each: every scene
    // change is a scene the tracking has not seen.
    Road r;
    r.name = "middlebury";
    r.blob = SceneBlob(false);
    r.pictures = mb;
    r.pictureAt = [](int n) { return std::min(n / 12, 3); };
    RunRoad(r, rec, kFrames);
  }
  for (size_t i = 0; i < mb.size(); ++i) {
    rec.Add(std::string("stages_") + kMiddlebury[i] + "/input", "main luma", mb[i].mainY.data(), mb[i].mainY.size());
    rec.Add(std::string("stages_") + kMiddlebury[i] + "/input", "main chroma", mb[i].mainUV.data(), mb[i].mainUV.size());
    rec.Add(std::string("stages_") + kMiddlebury[i] + "/input", "auxiliary", mb[i].aux.data(), mb[i].aux.size());
    RunMiddleburyStages(kMiddlebury[i], mb[i], rec);
  }
  RunHierarchicalStage(mb[2], rec);
  RunCodingRamp(rec);

  Digests d = rec.Finish();
  if (byteDifferences) *byteDifferences = rec.ByteDifferences();
  return d;
}

std::string CommittedRecordPath() {
  std::string here = __FILE__;
  here = here.substr(0, here.find_last_of('/'));
  return here + "/data/" + DigestFileName();
}

// The first run of the process, kept for the repeat test.
const Digests& FirstRun() {
  static Digests first;
  static bool done = false;
  if (!done) {
    done = true;
    first = RunEverything("", "", nullptr);
  }
  return first;
}

TEST(RoadRecordDigest, Sha256KnownAnswers) {
  // FIPS 180-2 examples, and a message that ends exactly on a block.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Fed in uneven pieces, the same digest.
  const std::string msg(1000, 'q');
  Sha256 h;
  for (size_t at = 0, step = 1; at < msg.size(); at += step, step = step * 3 % 97 + 1)
    h.Update(msg.data() + at, std::min(step, msg.size() - at));
  EXPECT_EQ(h.HexDigest(), Sha256Hex(msg));
}

TEST(RoadRecordDigest, NormalisationKeepsEverythingButPointersAndMilliseconds) {
  EXPECT_EQ(Normalise("KDCDP --- process1 end!     time:    0.131 ms avg 12.5 ms\n"),
            "KDCDP --- process1 end!     time: <ms> ms avg <ms> ms\n");
  EXPECT_EQ(Normalise("depth (ms) = 80.000000,useh:1,num:0,nframe:31\n"), "depth (ms) = <ms>,useh:1,num:0,nframe:31\n");
  EXPECT_EQ(Normalise("a.cpp 12 ptr=0x7ffd1234abcd\nb ptr=(nil) 0x"), "a.cpp 12 ptr=0x<p>\nb ptr=(nil) 0x");
  EXPECT_EQ(Normalise("time: 5 ms\nno avg here ms avg"), "time: 5 ms\nno avg here ms avg");
}

TEST(RoadRecordDigest, DifferencesNameEveryStreamThatMovedAndWhere) {
  const std::string dir = ::testing::TempDir() + "road_record_self_test";
  ASSERT_TRUE(mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST);
  const std::vector<uint8_t> a(100, 7), b(50, 9);
  Digests before;
  {
    Recorder rec(dir, "");
    rec.Add("road/one", "frame 0", a.data(), a.size());
    rec.Add("road/one", "frame 1", a.data(), a.size());
    rec.Add("road/two", "frame 0", b.data(), b.size());
    rec.Add("road/three", "frame 0", b.data(), b.size());
    before = rec.Finish();
  }
  std::vector<uint8_t> moved = a;
  moved[42] = 8;
  Recorder rec("", dir);
  rec.Add("road/one", "frame 0", a.data(), a.size());
  rec.Add("road/one", "frame 1", moved.data(), moved.size());  // one byte of the second chunk
  rec.Add("road/two", "frame 0", b.data(), b.size() - 1);      // one byte short
  rec.Add("road/four", "frame 0", b.data(), b.size());         // new
  const Digests after = rec.Finish();
  std::vector<std::string> diff = DigestDifferences(before, after);
  std::sort(diff.begin(), diff.end());
  ASSERT_EQ(diff.size(), 4u) << Join(diff);
  EXPECT_EQ(diff[0], "road/four: not in the record");
  EXPECT_EQ(diff[1].rfind("road/one: 200 bytes ", 0), 0u) << diff[1];
  EXPECT_EQ(diff[2], "road/three: recorded but not produced");
  EXPECT_EQ(diff[3].rfind("road/two: 49 bytes ", 0), 0u) << diff[3];
  const std::vector<std::string> bytes = rec.ByteDifferences();
  ASSERT_EQ(bytes.size(), 3u) << Join(bytes);
  EXPECT_EQ(bytes[0], "road/one: first difference at byte 142 (frame 1 +42), 200 bytes now, 200 recorded");
  EXPECT_EQ(bytes[1], "road/two: first difference at byte 49 (frame 0 +49), 49 bytes now, 50 recorded");
  EXPECT_EQ(bytes[2].rfind("road/four: no recording in ", 0), 0u) << bytes[2];
  for (const char* f : {"road.one.bin", "road.two.bin", "road.three.bin"}) std::remove((dir + "/" + f).c_str());
  rmdir(dir.c_str());
}

TEST(RoadRecordPng, ReadsAStoredBlockAndRefusesDamage) {
  EXPECT_EQ(ryxpng::detail::Crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xcbf43926u);
  // A 2 x 2 RGB image, rows filtered with none and with "up", in one stored
  // deflate block.
  const std::vector<uint8_t> raw = {0, 1, 2, 3, 4, 5, 6, 2, 10, 10, 10, 20, 20, 20};
  std::vector<uint8_t> z = {0x78, 0x01, 0x01, static_cast<uint8_t>(raw.size()), 0, static_cast<uint8_t>(~raw.size()), 0xff};
  z.insert(z.end(), raw.begin(), raw.end());
  const uint32_t adler = ryxpng::detail::Adler32(raw);
  for (int i = 3; i >= 0; --i) z.push_back(static_cast<uint8_t>(adler >> (8 * i)));
  std::vector<uint8_t> file = {137, 80, 78, 71, 13, 10, 26, 10};
  auto chunk = [&file](const char* type, const std::vector<uint8_t>& body) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 3; i >= 0; --i) file.push_back(static_cast<uint8_t>(n >> (8 * i)));
    std::vector<uint8_t> tb(type, type + 4);
    tb.insert(tb.end(), body.begin(), body.end());
    file.insert(file.end(), tb.begin(), tb.end());
    const uint32_t crc = ryxpng::detail::Crc32(tb.data(), tb.size());
    for (int i = 3; i >= 0; --i) file.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  };
  chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 0, 0, 0});
  chunk("IDAT", z);
  chunk("IEND", {});
  const std::string path = ::testing::TempDir() + "road_record_stored.png";
  auto write = [&path](const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  };
  write(file);
  ryxpng::Image img;
  std::string why;
  ASSERT_TRUE(ryxpng::Read(path, &img, &why)) << why;
  EXPECT_EQ(img.width, 2);
  EXPECT_EQ(img.height, 2);
  EXPECT_EQ(img.channels, 3);
  EXPECT_EQ(img.data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 11, 12, 13, 24, 25, 26}));
  // One flipped bit of the image data fails the chunk's CRC.
  file[8 + 25 + 8 + 9] ^= 0x10;
  write(file);
  EXPECT_FALSE(ryxpng::Read(path, &img, &why));
  std::remove(path.c_str());
}

#if RYX_ROAD_CHECK_PNG_WITH_OPENCV
TEST(RoadRecordPng, MiddleburyPairsDecodeAsOpenCvDecodesThem) {
  for (const char* scene : kMiddlebury)
    for (const char* file : {"imL.png", "imR.png"}) {
      const std::string path = ryxtest::SharedDir() + "/data/stereo/middlebury/" + scene + "/" + file;
      ryxpng::Image img;
      std::string why;
      ASSERT_TRUE(ryxpng::Read(path, &img, &why)) << why;
      const cv::Mat ref = cv::imread(path, cv::IMREAD_COLOR);
      ASSERT_FALSE(ref.empty()) << path;
      ASSERT_EQ(img.channels, 3);
      ASSERT_EQ(img.width, ref.cols);
      ASSERT_EQ(img.height, ref.rows);
      size_t bad = 0;
      for (int y = 0; y < ref.rows; ++y)
        for (int x = 0; x < ref.cols; ++x)
          for (int c = 0; c < 3; ++c)
            bad += img.data[(static_cast<size_t>(y) * img.width + x) * 3 + c] != ref.at<cv::Vec3b>(y, x)[2 - c];
      EXPECT_EQ(bad, 0u) << path;
    }
}
#endif

TEST(RoadRecord, EveryOutputMatchesTheRecord) {
  const std::string recordDir = Env("RYX_ROAD_RECORD_DIR"), compareDir = Env("RYX_ROAD_COMPARE_DIR");
  if (!recordDir.empty() && mkdir(recordDir.c_str(), 0755) != 0 && errno != EEXIST)
    FAIL() << "cannot create " << recordDir;
  Digests run;
  std::vector<std::string> bytes;
  if (recordDir.empty() && compareDir.empty()) {
    run = FirstRun();
  } else {
    run = RunEverything(recordDir, compareDir, &bytes);
  }
  ASSERT_FALSE(run.empty());
  if (!recordDir.empty()) {
    std::ofstream(recordDir + "/" + DigestFileName()) << DigestFileText(run);
    std::printf("road record: %zu streams written to %s\n", run.size(), recordDir.c_str());
  }

  Digests expected;
  int frames = -1;
  const std::string source = compareDir.empty() ? CommittedRecordPath() : compareDir + "/" + DigestFileName();
  const bool have = ReadDigestFile(source, &expected, &frames);
  if (!recordDir.empty() && compareDir.empty()) {
    // Recording: tell what moved against the committed record, do not fail.
    if (!have) {
      std::printf("road record: no committed record at %s\n", source.c_str());
      return;
    }
    const std::vector<std::string> diff = DigestDifferences(expected, run);
    std::printf("road record: %zu streams differ from %s\n%s", diff.size(), source.c_str(), Join(diff).c_str());
    return;
  }
  ASSERT_TRUE(have) << "no road record at " << source << " (see the top of " << __FILE__ << " to record one)";
  EXPECT_EQ(frames, kFrames) << source << " was recorded with another number of frames";
  const std::vector<std::string> diff = DigestDifferences(expected, run);
  EXPECT_TRUE(diff.empty()) << diff.size() << " of " << run.size() << " streams differ from " << source << ":\n"
                            << Join(diff);
  if (!compareDir.empty()) {
    std::vector<std::string> moved;
    for (const std::string& b : bytes)
      if (b.find("first difference") != std::string::npos || b.find("no recording") != std::string::npos)
        moved.push_back(b);
    EXPECT_TRUE(moved.empty()) << "byte by byte against " << compareDir << ":\n" << Join(moved);
  }
}

TEST(RoadRecord, ASecondRunInTheSameProcessGivesTheSameBytes) {
  const Digests& first = FirstRun();
  const Digests second = RunEverything("", "", nullptr);
  ASSERT_FALSE(second.empty());
  const std::vector<std::string> diff = DigestDifferences(first, second);
  EXPECT_TRUE(diff.empty()) << "streams that changed on the second run:\n" << Join(diff);
}

}  // namespace
