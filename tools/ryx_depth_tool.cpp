// ryx_depth_tool: runs the depth preview engine on a sequence of stereo
// frames through the library's public entry points only, the way a camera
// integrator would, and writes every depth map as a PNG.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "depth_tool_png.h"
#include "kuzo_dualcam_depth_preview.h"
#include "ryx_test_scene.h"

namespace fs = std::filesystem;

namespace {

using depthtool::RgbImage;

// Drives the depth engine from the command line: ParseOptions fills an Options, and Run takes it
// from there to the PNG files. Run asks the engine for the depth size first, because the
// calibration, distortion table, frame buffers and depth map are all sized from it. A Frame is
// filled from the synthetic scene or from PNG pairs and fed at a fixed rate until enough depth
// maps are written. Engine holds the handle and must be closed before the state buffer is saved.
// Failures go through Fail, whose 1 becomes the exit status.
constexpr char kUsage[] =
    "usage: ryx_depth_tool [options]\n"
    "  Feeds stereo frames to the depth preview engine and writes each depth map as a PNG.\n"
    "  Without --input it runs on a built-in synthetic scene with a matching calibration.\n"
    "options:\n"
    "  --out DIR        output folder (default depth_out)\n"
    "  --frames N       depth maps to write (default 30; with --input: every pair)\n"
    "  --angle A        mounting angle of the camera pair in degrees, 0..359 (default 0)\n"
    "  --size WxH       preview size (default 1440x1080); the depth size follows from it\n"
    "  --fps F          frames fed per second, 1..1000 (default 30)\n"
    "  --calib FILE     calibration .bin (stored form) or .json (default: built-in, written to DIR/calib.bin)\n"
    "  --state FILE     self-calibration state, read when present and written at the end\n"
    "                   (default DIR/selfcal_state.bin)\n"
    "  --input DIR      frame pairs DIR/NNNN_main.png and DIR/NNNN_aux.png, in name order\n"
    "  --side-by-side   also write each main image beside its depth map\n"
    "  --help           this text\n";

// Frames fed before the first depth map arrives, at most.
constexpr int kMaxWarmupFrames = 300;

// A .json calibration is a few kilobytes of numbers; far more is not one.
constexpr uint64_t kMaxJsonCalibBytes = uint64_t(1) << 20;

// Empty calib, state and input mean "not given". ParseOptions refuses an empty value for them, so
// Run can test empty() to choose the defaults.
struct Options {
  std::string out = "depth_out";
  int frames = 30;
  // Tells an explicit --frames 30 from the default 30: with --input the explicit number caps the
  // pairs used, while the default lets the whole folder run.
  bool framesGiven = false;
  int angle = 0;
  int previewW = 1440, previewH = 1080;
  int fps = 30;
  std::string calib, state, input;
  bool sideBySide = false;
};

// Returns 1 so that a caller can print and leave in one statement. Flushing stdout first keeps the
// order of messages when both streams go to the same log.
int Fail(const std::string& message) {
  std::fflush(stdout);  // progress lines first
  std::fprintf(stderr, "ryx_depth_tool: %s\n", message.c_str());
  return 1;
}

int FailCall(const char* call, int status) { return Fail(std::string(call) + " returned " + std::to_string(status)); }

// Accepts decimal text whose number lies in lo..hi, and leaves `out` untouched on failure. errno
// is cleared first because strtol sets it on overflow but does not reset it. The check on *end
// refuses trailing text: "3x" stops at the x and fails.
bool ParseInt(const std::string& text, long lo, long hi, int& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// Splits at the first 'x', so "0x1080" becomes width "0" and height "1080" and fails the lower
// limit of 1. A text without an 'x', such as "1440", is refused before either number is parsed.
bool ParseSize(const std::string& text, int& w, int& h) {
  const size_t x = text.find('x');
  return x != std::string::npos && ParseInt(text.substr(0, x), 1, 100000, w) &&
         ParseInt(text.substr(x + 1), 1, 100000, h);
}

// 0: run; 1: error (message set); 2: help asked for.
int ParseOptions(int argc, char** argv, Options& o, std::string& error) {
  // Arguments are taken from left to right, and the first bad one ends the parse. So --help wins
  // only over what follows it, and a repeated option keeps its last value.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") return 2;
    if (a == "--side-by-side") {
      o.sideBySide = true;
      continue;
    }
    const bool takesValue = a == "--out" || a == "--frames" || a == "--angle" || a == "--size" || a == "--fps" ||
                            a == "--calib" || a == "--state" || a == "--input";
    if (!takesValue) {
      error = "unknown argument '" + a + "'";
      return 1;
    }
    if (i + 1 >= argc) {
      error = a + " needs a value";
      return 1;
    }
    // Steps i past the value, so a value that looks like an option is still taken as a value:
    // "--out --help" names a folder called --help.
    const std::string v = argv[++i];
    bool ok = true;
    if (a == "--out") {
      o.out = v;
      ok = !v.empty();
    } else if (a == "--frames") {
      ok = ParseInt(v, 1, 1000000, o.frames);
      o.framesGiven = true;
    } else if (a == "--angle") {
      ok = ParseInt(v, 0, 359, o.angle);
    } else if (a == "--size") {
      ok = ParseSize(v, o.previewW, o.previewH);
    } else if (a == "--fps") {
      ok = ParseInt(v, 1, 1000, o.fps);
    } else if (a == "--calib") {
      o.calib = v;
      ok = !v.empty();
    } else if (a == "--state") {
      o.state = v;
      ok = !v.empty();
    } else {
      o.input = v;
      ok = !v.empty();
    }
    if (!ok) {
      error = "bad value '" + v + "' for " + a;
      return 1;
    }
  }
  return 0;
}

// The size test must come first, since s.size() - tail.size() is unsigned and would wrap for a
// shorter s. The comparison is case-sensitive: "calib.BIN" does not count as a .bin file.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Size of a file that is to be read whole: false when it is missing, and
// `regular` false for anything but a regular file (a device never ends, a
// pipe waits for a writer). Nothing is opened.
bool FileSize(const std::string& path, bool& regular, uint64_t& size) {
  struct stat st;
  // stat follows symbolic links, so a link to a device is judged as the device and reported as not
  // regular.
  if (::stat(path.c_str(), &st) != 0) return false;
  regular = S_ISREG(st.st_mode);
  size = regular ? uint64_t(st.st_size) : 0;
  return true;
}

// Reads exactly `size` bytes of a regular file, opened without waiting so
// that a pipe put in its place since the size check cannot block, and
// checked again once open.
bool ReadFile(const std::string& path, uint64_t size, std::vector<uint8_t>& bytes) {
  // O_NOCTTY keeps a terminal opened by this path from becoming the controlling terminal, and
  // O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == size;
  if (ok) {
    bytes.assign(size_t(size), 0);
    size_t got = 0;
    // One read may return fewer bytes than asked for, so the loop goes on from `got`. An
    // interrupted call is repeated; a return of 0 means the file became shorter after fstat and
    // counts as failure. With size 0 the loop does not run and the result is true.
    while (ok && got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) got += size_t(n);
    }
  }
  ::close(fd);
  return ok;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// One frame in the engine's input layout at the depth size: the main image as
// luma with interleaved V, U pairs at half size, the auxiliary image as luma,
// and the main image as RGB for the side-by-side picture.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> main, aux, rgb;
  // Both images hold raw pointers into the vectors above. The Fill functions must therefore keep
  // the sizes of `main` and `aux`, and a copied Frame would still point at the first one's
  // buffers.
  KImage mainImage{}, auxImage{};

  void Allocate(int w, int h) {
    width = w;
    height = h;
    // Luma takes w * h bytes and the V, U pairs half as many again: 360x270 gives 97200 + 48600 =
    // 145800. The initial 128 is neutral chroma.
    main.assign(size_t(w) * h * 3 / 2, 128);
    aux.assign(size_t(w) * h, 0);
    rgb.assign(size_t(w) * h * 3, 0);
    mainImage = KImage{18, w, h, {main.data(), main.data() + size_t(w) * h, nullptr, nullptr}, {w, w, 0, 0}};
    auxImage = KImage{9, w, h, {aux.data(), nullptr, nullptr, nullptr}, {w, 0, 0, 0}};
  }
};

// Fixed-point weights that add up to 16384, which is 1 << 14, with 8192 added to round to nearest.
// A gray pixel therefore keeps its value, and white stays 255.
int Luma(int r, int g, int b) { return (1868 * b + 9617 * g + 4899 * r + 8192) >> 14; }

uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Box average over the source pixels that each destination pixel covers
// (nearest neighbour when enlarging).
RgbImage ResizeRgb(const RgbImage& src, int w, int h) {
  // The result always has exactly w x h pixels, which the Fill functions rely on when they index
  // it by the frame's size. The aspect ratio is not kept: each axis is scaled on its own.
  if (src.width == w && src.height == h) return src;
  RgbImage dst;
  dst.width = w;
  dst.height = h;
  dst.rgb.resize(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const int y0 = int(int64_t(y) * src.height / h);
    // Halving 720 rows to 360 makes row 5 average source rows 10 and 11. When enlarging, the two
    // bounds can coincide, and max keeps one source row: for 4 rows to 10, row 3 starts at 1 and
    // would also end at 1, so it ends at 2. The 64-bit product avoids overflow, and columns work
    // the same way.
    const int y1 = std::max(y0 + 1, int(int64_t(y + 1) * src.height / h));
    for (int x = 0; x < w; ++x) {
      const int x0 = int(int64_t(x) * src.width / w);
      const int x1 = std::max(x0 + 1, int(int64_t(x + 1) * src.width / w));
      for (int c = 0; c < 3; ++c) {
        int64_t sum = 0;
        for (int sy = y0; sy < y1; ++sy)
          for (int sx = x0; sx < x1; ++sx) sum += src.rgb[(size_t(sy) * src.width + sx) * 3 + c];
        const int64_t n = int64_t(y1 - y0) * (x1 - x0);
        // Adding n / 2 before dividing rounds to nearest; the average of 8-bit values still fits
        // in 8 bits.
        dst.rgb[(size_t(y) * w + x) * 3 + c] = uint8_t((sum + n / 2) / n);
      }
    }
  }
  return dst;
}

void FillMainFromRgb(Frame& f, const RgbImage& im) {
  const int w = f.width, h = f.height;
  f.rgb = im.rgb;
  uint8_t* y = f.main.data();
  uint8_t* vu = f.main.data() + size_t(w) * h;
  for (int i = 0; i < w * h; ++i) y[i] = Clamp8(Luma(im.rgb[3 * i], im.rgb[3 * i + 1], im.rgb[3 * i + 2]));
  // Each 2x2 block shares one chroma pair, computed from the block's rounded mean colour. A pair
  // row is w bytes long, the same stride as a luma row.
  for (int by = 0; by < h / 2; ++by)
    for (int bx = 0; bx < w / 2; ++bx) {
      int r = 0, g = 0, b = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const uint8_t* p = &im.rgb[(size_t(2 * by + dy) * w + 2 * bx + dx) * 3];
          r += p[0];
          g += p[1];
          b += p[2];
        }
      r = (r + 2) / 4;
      g = (g + 2) / 4;
      b = (b + 2) / 4;
      const int l = Luma(r, g, b);
      uint8_t* pair = vu + size_t(by) * w + 2 * bx;
      // 2105344 is 128 * 16384 + 8192: the neutral offset plus rounding. With r equal to l this
      // gives exactly 128. Pure red has l = 76, so 179 * 11682 + 2105344 shifts down to 256, one
      // too many for a byte; Clamp8 makes it 255.
      pair[0] = Clamp8(((r - l) * 11682 + 2105344) >> 14);
      pair[1] = Clamp8(((b - l) * 9241 + 2105344) >> 14);
    }
}

// Colour is reduced to luma, so a gray PNG, read as equal R, G and B, keeps its values.
void FillAuxFromRgb(Frame& f, const RgbImage& im) {
  for (int i = 0; i < f.width * f.height; ++i)
    f.aux[i] = Clamp8(Luma(im.rgb[3 * i], im.rgb[3 * i + 1], im.rgb[3 * i + 2]));
}

// The built-in scene, drawn for the depth size and the mounting angle.
void FillFromScene(Frame& f, const ryxtest::StereoScene& s) {
  // The scene must have been drawn at the frame's size, since its pixels are copied without
  // scaling. It is gray, so the chroma half is filled with the neutral 128.
  const size_t n = size_t(f.width) * f.height;
  std::copy(s.imgL.begin(), s.imgL.end(), f.main.begin());
  std::fill(f.main.begin() + n, f.main.end(), 128);
  std::copy(s.imgR.begin(), s.imgR.end(), f.aux.begin());
  for (size_t i = 0; i < n; ++i) f.rgb[3 * i] = f.rgb[3 * i + 1] = f.rgb[3 * i + 2] = s.imgL[i];
}

struct Pair {
  std::string main, aux;
};

// Collects files ending in _main.png and requires the partner of each: 0007_main.png needs
// 0007_aux.png beside it. One missing partner refuses the whole folder, so that a gap does not go
// unnoticed.
bool ListPairs(const std::string& dir, std::vector<Pair>& pairs, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    error = "input folder '" + dir + "' is not a readable folder";
    return false;
  }
  const std::string tail = "_main.png";
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!EndsWith(name, tail)) continue;
    const fs::path aux = e.path().parent_path() / (name.substr(0, name.size() - tail.size()) + "_aux.png");
    if (!fs::exists(aux, ec)) {
      error = "no auxiliary image " + aux.string() + " for " + e.path().string();
      return false;
    }
    pairs.push_back({e.path().string(), aux.string()});
  }
  if (ec) {
    error = "cannot list '" + dir + "': " + ec.message();
    return false;
  }
  if (pairs.empty()) {
    error = "no NNNN_main.png / NNNN_aux.png pairs in '" + dir + "'";
    return false;
  }
  // Directory iteration has no defined order, so the pairs are sorted by path as text. Numbers
  // need leading zeros to sort by value: 0009 comes before 0010, but 10 comes before 9.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.main < b.main; });
  return true;
}

// A pair stands for one preview frame, which the tool scales down to the
// depth size: an image with more pixels than the preview is refused before
// its pixels are allocated.
bool LoadPair(const Pair& p, int previewW, int previewH, Frame& f, std::string& error) {
  const uint64_t maxPixels = uint64_t(previewW) * uint64_t(previewH);
  const std::string limit = "the " + std::to_string(previewW) + "x" + std::to_string(previewH) + " preview has";
  RgbImage m, a;
  // Both images are read before the frame is touched, so a failed pair leaves the previous frame's
  // pixels in place. The auxiliary image is held to the same pixel limit as the main one.
  if (!depthtool::ReadPng(p.main, maxPixels, limit, m, error) ||
      !depthtool::ReadPng(p.aux, maxPixels, limit, a, error))
    return false;
  FillMainFromRgb(f, ResizeRgb(m, f.width, f.height));
  FillAuxFromRgb(f, ResizeRgb(a, f.width, f.height));
  return true;
}

// Nearest-rank quantile of sorted values.
double Quantile(const std::vector<double>& sorted, double q) {
  // Rank counts from 1 and the index from 0. For 10 values, q = 0.95 gives ceil(9.5) = 10 and so
  // index 9; q = 0.5 gives index 4. The input must not be empty, as size() - 1 would wrap; Run
  // makes at least one call before using it.
  const size_t rank = static_cast<size_t>(std::ceil(q * sorted.size()));
  return sorted[std::min(sorted.size() - 1, rank > 0 ? rank - 1 : 0)];
}

std::string Numbered(const std::string& dir, const char* stem, int n) {
  char name[64];
  // Four digits are a minimum, not a limit: map 12345 becomes depth_12345.png.
  std::snprintf(name, sizeof name, "%s_%04d.png", stem, n);
  return (fs::path(dir) / name).string();
}

// Create, init, free and destroy around the frame loop.
class Engine {
 public:
  ~Engine() { Close(); }
  // If init fails, the handle stays set but initialised_ stays false, so the destructor destroys
  // the handle without calling free on an engine that was not initialised.
  int Open(KDCB_DEPTH_INIT_PARAMS& params) {
    handle_ = KUZO_DualCam_Create_Preview();
    if (!handle_) return Fail("KUZO_DualCam_Create_Preview returned no handle");
    const int st = KUZO_Dualcam_depth_init_preview(handle_, &params);
    if (st != 0) return FailCall("KUZO_Dualcam_depth_init_preview", st);
    initialised_ = true;
    return 0;
  }
  // Stops the worker, so that the state buffer is no longer written.
  int Close() {
    // Free comes before destroy, and destroy is called even when free failed; the first failure
    // decides the result. Clearing the members makes a second call do nothing, so the destructor
    // can follow an explicit Close.
    int result = 0;
    if (initialised_) {
      const int st = KUZO_Dualcam_depth_free_preview(handle_);
      if (st != 0) result = FailCall("KUZO_Dualcam_depth_free_preview", st);
      initialised_ = false;
    }
    if (handle_) {
      const int st = KUZO_DualCam_Destroy_Preview(handle_);
      if (st != 0 && result == 0) result = FailCall("KUZO_DualCam_Destroy_Preview", st);
      handle_ = nullptr;
    }
    return result;
  }
  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
  bool initialised_ = false;
};

int Run(const Options& o) {
  int dw = 0, dh = 0;
  int st = KUZO_Dualcam_depth_size_preview(o.previewW, o.previewH, &dw, &dh, 0);
  if (st != 0) return FailCall("KUZO_Dualcam_depth_size_preview", st);

  std::vector<Pair> pairs;
  std::string error;
  // The input folder is checked before the output folder is created, so a wrong --input leaves
  // nothing behind.
  if (!o.input.empty() && !ListPairs(o.input, pairs, error)) return Fail(error);
  int frames = o.frames;
  if (!pairs.empty()) frames = o.framesGiven ? std::min<int>(o.frames, int(pairs.size())) : int(pairs.size());

  std::error_code ec;
  fs::create_directories(o.out, ec);
  // The error from create_directories is not examined; what counts is that a folder is there
  // afterwards, whether new or already present.
  if (!fs::is_directory(o.out, ec)) return Fail("cannot create the output folder '" + o.out + "'");

  // Calibration: a blob goes to the engine directly; a .json file only by its
  // path in the calibration info, which init reads for the focal length.
  DualCamCalibInfo info;
  std::memset(&info, 0, sizeof info);
  std::vector<uint8_t> blob;
  std::string calibPath = o.calib;
  // Calibration image size, preset to the preview size. The built-in and .bin branches replace it;
  // the .json branch keeps it.
  int calibW = o.previewW, calibH = o.previewH;
  if (calibPath.empty()) {
    blob = ryxtest::CalibBlob(ryxtest::ScaledSceneCalibFields(dw, dh), 888);
    calibPath = (fs::path(o.out) / "calib.bin").string();
    if (!WriteFile(calibPath, blob)) return Fail("cannot write the calibration file '" + calibPath + "'");
    // The built-in blob is made for the depth size, not the preview, so the crop set below must be
    // the depth size too.
    calibW = dw;
    calibH = dh;
  } else if (EndsWith(calibPath, ".bin")) {
    bool regular = false;
    uint64_t size = 0;
    if (!FileSize(calibPath, regular, size)) return Fail("cannot read the calibration file '" + calibPath + "'");
    if (!regular) return Fail("calibration file '" + calibPath + "' is not a regular file");
    if (size != 888 && size != 1360 && size != 2208)
      return Fail("calibration file '" + calibPath + "' has " + std::to_string(size) +
                  " bytes; a .bin calibration has 888, 1360 or 2208");
    if (!ReadFile(calibPath, size, blob)) return Fail("cannot read the calibration file '" + calibPath + "'");
    // The main camera's calibration size, from the stored (pair-exchanged) form.
    uint8_t sizes[8];
    // Undoes the exchange for two 32-bit integers, width then height. A width of 360 is 68 01 00
    // 00 in little-endian memory and is stored as 01 68 00 00. Bytes 772 to 779 lie inside even
    // the smallest accepted blob of 888 bytes.
    for (int i = 0; i < 8; i += 2) {
      sizes[i] = blob[772 + i + 1];
      sizes[i + 1] = blob[772 + i];
    }
    std::memcpy(&calibW, sizes, 4);
    std::memcpy(&calibH, sizes + 4, 4);
  } else if (EndsWith(calibPath, ".json")) {
    // The engine reads the file itself, whole.
    bool regular = false;
    uint64_t size = 0;
    if (!FileSize(calibPath, regular, size)) return Fail("cannot read the calibration file '" + calibPath + "'");
    if (!regular) return Fail("calibration file '" + calibPath + "' is not a regular file");
    if (size > kMaxJsonCalibBytes)
      return Fail("calibration file '" + calibPath + "' has " + std::to_string(size) +
                  " bytes; a .json calibration has at most " + std::to_string(kMaxJsonCalibBytes));
    std::fprintf(stderr,
                 "ryx_depth_tool: note: a .json calibration reaches the engine by its path only and is taken as "
                 "made at the preview size; the engine builds no self-calibration from it, so its depth maps stay "
                 "empty\n");
  } else {
    return Fail("calibration file '" + calibPath + "' is neither .bin nor .json");
  }
  // The >= leaves room for the terminating zero, which the copy below includes.
  if (calibPath.size() >= sizeof info.calibPath) return Fail("calibration path too long: '" + calibPath + "'");
  std::memcpy(info.calibPath, calibPath.c_str(), calibPath.size() + 1);
  // The preview shows the whole calibration image, scaled to the preview size
  // (a .json file's calibration size is unknown here: taken as the preview's).
  info.cropWidthL = info.cropWidthR = calibW;
  info.cropHeightL = info.cropHeightR = calibH;
  info.outWidthL = info.outWidthR = o.previewW;
  info.outHeightL = info.outHeightR = o.previewH;

  // Self-calibration state carried between runs.
  const std::string statePath = o.state.empty() ? (fs::path(o.out) / "selfcal_state.bin").string() : o.state;
  const int stateSize = KUZO_SelfCalibSizePreview();
  // Stays all zeros when there is no state file. The max matters because a negative size converted
  // to size_t would ask for an enormous buffer.
  std::vector<uint8_t> state(size_t(std::max(stateSize, 0)), 0);
  bool stateRegular = false;
  uint64_t savedSize = 0;
  if (FileSize(statePath, stateRegular, savedSize)) {
    if (!stateRegular) return Fail("state file '" + statePath + "' is not a regular file");
    // The size must match exactly, since the engine works directly in this buffer. Returning here
    // also leaves the refused file as it was, because the state is written only at the end of a
    // successful run.
    if (savedSize != state.size())
      return Fail("state file '" + statePath + "' has " + std::to_string(savedSize) + " bytes, expected " +
                  std::to_string(stateSize) + "; remove it to start afresh");
    if (!ReadFile(statePath, savedSize, state)) return Fail("cannot read the state file '" + statePath + "'");
    std::printf("state: read %s\n", statePath.c_str());
  }

  // Distortion table for the depth size.
  std::vector<float> lut(size_t(2) * dw * dh, 0.0f);
  Ryx_rectifyParasPreview_S table;
  std::memset(&table, 0, sizeof table);
  table.imgWidthL = table.imgWidthR = table.lutWidth = dw;
  table.imgHeightL = table.imgHeightR = table.lutHeight = dh;
  table.rotation = o.angle;
  st = KUZO_SaveDistortionLUTPreview(table, blob.empty() ? nullptr : blob.data(), 0, lut.data(), &info);
  if (st != 0) return FailCall("KUZO_SaveDistortionLUTPreview", st);

  KDCB_DEPTH_INIT_PARAMS params;
  std::memset(&params, 0, sizeof params);
  params.srcImgW = o.previewW;
  params.srcImgH = o.previewH;
  params.camera_structure = o.angle;
  // The engine receives raw pointers to blob, state and lut. These vectors must not be resized
  // while it is open, and they are declared before `engine` so that on an early return the engine
  // is closed before they are released.
  params.pCalibData = blob.empty() ? nullptr : blob.data();
  params.pCalibState = state.data();
  params.pfDistortLUT = lut.data();
  params.sCalibInfo = info;
  Engine engine;
  if (engine.Open(params) != 0) return 1;

  Frame frame;
  frame.Allocate(dw, dh);
  if (pairs.empty()) FillFromScene(frame, ryxtest::StereoScene(ryxtest::ScaledSceneSpec(dw, dh, o.angle)));
  // Starts all zero, which is what lets the loop recognise the first delivered map by any nonzero
  // byte.
  std::vector<uint8_t> depth(size_t(dw) * dh, 0);
  KImage depthImage{9, dw, dh, {depth.data(), nullptr, nullptr, nullptr}, {dw, 0, 0, 0}};
  KDCB_DEPTH_INPUT_PARAM input;
  std::memset(&input, 0, sizeof input);
  // The reference point is given in preview pixels, not depth pixels: the centre, 720, 540 for a
  // 1440x1080 preview.
  input.iRefPointX = o.previewW / 2;
  input.iRefPointY = o.previewH / 2;
  std::vector<uint8_t> side(size_t(2) * dw * dh * 3);

  std::printf("depth size %dx%d for preview %dx%d, angle %d, calibration %s\n", dw, dh, o.previewW, o.previewH,
              o.angle, calibPath.c_str());
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / o.fps));
  const auto start = Clock::now();
  std::vector<double> latencies;
  // -1 makes the loop load pair 0 on its first pass.
  int loaded = pairs.empty() ? 0 : -1;
  int written = 0;
  // Until the first depth map arrives the first frame is fed again and again:
  // the worker delivers it asynchronously.
  for (int fed = 0; written < frames; ++fed) {
    const int index = written;
    if (!pairs.empty() && index != loaded) {
      if (!LoadPair(pairs[size_t(index)], o.previewW, o.previewH, frame, error)) return Fail(error);
      loaded = index;
    }
    int rightUpdate = 0, focal = 0;
    // The timing covers the engine call alone, without PNG loading, saving or the pause. Warm-up
    // calls are included in the statistics.
    const auto t0 = Clock::now();
    st = KUZO_Dualcam_depth_process_preview(engine.handle(), &frame.mainImage, &frame.auxImage, &depthImage,
                                            &input, &rightUpdate, &focal);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (st != 0) return FailCall("KUZO_Dualcam_depth_process_preview", st);
    latencies.push_back(ms);
    // Once one map has been written, later ones are saved even if they are entirely zero; the
    // content test applies only to the first.
    const bool haveDepth = written > 0 || std::any_of(depth.begin(), depth.end(), [](uint8_t v) { return v != 0; });
    if (!haveDepth) {
      std::printf("frame %d: waiting for the first depth map (%.2f ms)\n", fed, ms);
      // The 300th call without a map, with fed at 299, ends the run; at 30 frames per second that
      // is about ten seconds.
      if (fed + 1 >= kMaxWarmupFrames)
        return Fail("no depth map after " + std::to_string(kMaxWarmupFrames) +
                    " frames: the engine produced only empty maps");
    } else {
      const std::string path = Numbered(o.out, "depth", written);
      if (!depthtool::WritePng(path, dw, dh, 1, depth.data(), error)) return Fail(error);
      std::printf("frame %d: %s (%.2f ms, focal %d, aux request %d)\n", fed, path.c_str(), ms, focal, rightUpdate);
      if (o.sideBySide) {
        for (int y = 0; y < dh; ++y)
          for (int x = 0; x < dw; ++x) {
            // A row holds 2 * dw RGB pixels, main image on the left and depth on the right. With
            // dw = 360, pixel x = 10 of row 0 is at byte 30 and its depth at byte 30 + 1080 =
            // 1110.
            uint8_t* l = &side[(size_t(y) * 2 * dw + x) * 3];
            uint8_t* r = l + size_t(dw) * 3;
            std::memcpy(l, &frame.rgb[(size_t(y) * dw + x) * 3], 3);
            r[0] = r[1] = r[2] = depth[size_t(y) * dw + x];
          }
        if (!depthtool::WritePng(Numbered(o.out, "side", written), 2 * dw, dh, 3, side.data(), error))
          return Fail(error);
      }
      ++written;
    }
    std::fflush(stdout);
    // Deadlines are counted from the start, so time spent in a pass does not add up as drift. A
    // pass that overruns its deadline is followed by the next one at once, until the schedule is
    // caught up.
    std::this_thread::sleep_until(start + (fed + 1) * period);
  }

  // Must come before the state is saved, as the worker may still be writing to the buffer. If
  // closing fails, the state file is not written.
  if (engine.Close() != 0) return 1;
  if (!WriteFile(statePath, state)) return Fail("cannot write the state file '" + statePath + "'");
  // Quantile needs ascending order, and back() is the maximum only after this sort.
  std::sort(latencies.begin(), latencies.end());
  std::printf("state: wrote %s\n", statePath.c_str());
  std::printf("latency per call over %zu calls: median %.2f ms, p95 %.2f ms, max %.2f ms\n", latencies.size(),
              Quantile(latencies, 0.5), Quantile(latencies, 0.95), latencies.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  const int parsed = ParseOptions(argc, argv, options, error);
  // Requested help goes to stdout with status 0. A bad command line goes to stderr with status 2,
  // which scripts can tell from the 1 of a failed run.
  if (parsed == 2) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (parsed != 0) {
    std::fprintf(stderr, "ryx_depth_tool: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  // Turns exceptions such as a failed allocation or a filesystem error into the usual message and
  // status 1. Catching them here also guarantees unwinding, so an open Engine is closed on the way
  // out.
  try {
    return Run(options);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
