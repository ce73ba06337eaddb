// Runs the depth tool as a user would and checks what it leaves behind: PNG
// depth maps of the depth size that show the built-in scene's near box, the
// saved self-calibration state, and clear refusals of bad invocations.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ryx_test_scene.h"
#include "ryx_test_support.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and error together
};

struct Png {
  int width = 0, height = 0, bitDepth = 0, colorType = -1, channels = 0;
  std::vector<uint8_t> pixels;  // rows packed
  uint8_t At(int x, int y, int c = 0) const { return pixels[(size_t(y) * width + x) * channels + c]; }
};

// Reads a PNG through libpng's classic interface, without conversions, so that
// the stored colour type and bit depth are seen as written.
bool ReadPngFile(const std::string& path, Png& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_byte sig[8];
  if (std::fread(sig, 1, 8, f) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
    std::fclose(f);
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  out.width = int(png_get_image_width(png, info));
  out.height = int(png_get_image_height(png, info));
  out.bitDepth = png_get_bit_depth(png, info);
  out.colorType = png_get_color_type(png, info);
  out.channels = png_get_channels(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  out.pixels.assign(rowBytes * out.height, 0);
  std::vector<png_bytep> rows(out.height);
  for (int y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + rowBytes * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

bool WritePngFile(const std::string& path, int w, int h, bool rgb, const std::vector<uint8_t>& pixels) {
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  im.width = png_uint_32(w);
  im.height = png_uint_32(h);
  im.format = rgb ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  return png_image_write_to_file(&im, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, size_t n, uint8_t value) {
  std::ofstream f(path, std::ios::binary);
  f << std::string(n, char(value));
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string BigEndian32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A well-formed PNG of a few dozen bytes whose header claims a gray image of
// w x h pixels; its one data chunk holds an empty stream.
std::string PngClaiming(uint32_t w, uint32_t h) {
  auto chunk = [](const std::string& type, const std::string& data) {
    return BigEndian32(uint32_t(data.size())) + type + data + BigEndian32(Crc32(type + data));
  };
  const std::string ihdr = BigEndian32(w) + BigEndian32(h) + std::string("\x08\x00\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
         chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

// Means of the depth codes well inside the near box and well outside it.
// Mean codes inside the near box and around it, 15 pixels off its edges. For
// a mounting angle the box is seen turned about the frame's centre.
void BoxMeans(const Png& d, const ryxtest::SceneBox& b, double& nearMean, double& farMean, int mountingDeg = 0) {
  const int m = 15;
  const double t = mountingDeg * 3.14159265358979323846 / 180, c = std::cos(t), sn = std::sin(t);
  double s[2] = {0, 0}, n[2] = {0, 0};
  for (int y = m; y < d.height - m; ++y)
    for (int x = m; x < d.width - m; ++x) {
      const double dx = x - d.width * 0.5, dy = y - d.height * 0.5;
      const double u = c * dx + sn * dy + d.width * 0.5, v = -sn * dx + c * dy + d.height * 0.5;
      // The far side stays near the middle, where a turned view still sees the scene.
      if (dx * dx + dy * dy > 0.2 * d.height * d.height) continue;
      const bool inside = u >= b.x0 + m && u < b.x1 - m && v >= b.y0 + m && v < b.y1 - m;
      const bool outside = u < b.x0 - m || u >= b.x1 + m || v < b.y0 - m || v >= b.y1 + m;
      if (!inside && !outside) continue;
      s[inside] += d.At(x, y);
      n[inside] += 1;
    }
  nearMean = s[1] / n[1];
  farMean = s[0] / n[0];
}

// `count` pairs of the scene at twice its size in `dir`, the main image in
// colour and the auxiliary image in gray.
bool WriteScenePairs(const ryxtest::StereoScene& scene, const std::string& dir, int count) {
  fs::create_directories(dir);
  std::vector<uint8_t> mainRgb(720 * 540 * 3), aux(720 * 540);
  for (int y = 0; y < 540; ++y)
    for (int x = 0; x < 720; ++x) {
      const size_t s = size_t(y / 2) * 360 + x / 2, d = size_t(y) * 720 + x;
      mainRgb[3 * d] = mainRgb[3 * d + 1] = mainRgb[3 * d + 2] = scene.imgL[s];
      aux[d] = scene.imgR[s];
    }
  for (int i = 0; i < count; ++i) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "%04d", i);
    if (!WritePngFile((fs::path(dir) / (std::string(stem) + "_main.png")).string(), 720, 540, true, mainRgb) ||
        !WritePngFile((fs::path(dir) / (std::string(stem) + "_aux.png")).string(), 720, 540, false, aux))
      return false;
  }
  return true;
}

class DepthTool : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ryx_depth_tool_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

  // `bounded`: the tool is killed after a minute and may not take more than
  // a few hundred megabytes at once, so that a tool that waits on a pipe or
  // reads an endless file fails the test instead of hanging it or the machine.
  ToolRun Run(const std::vector<std::string>& args, bool bounded = false) const {
    std::string cmd = std::string("'") + RYX_DEPTH_TOOL + "'";
    if (bounded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
      const std::string cap = "max_allocation_size_mb=256";
      cmd = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}" + cap + "\" TSAN_OPTIONS=\"${TSAN_OPTIONS:+$TSAN_OPTIONS:}" +
            cap + "\" timeout -s KILL 60 " + cmd;
#else
      cmd = "ulimit -v 4194304; timeout -s KILL 60 " + cmd;
#endif
    }
    for (const auto& a : args) cmd += " '" + a + "'";
    const std::string log = Path("tool_output.txt");
    cmd += " > '" + log + "' 2>&1";
    ToolRun r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const std::vector<uint8_t> text = FileBytes(log);
    r.output.assign(text.begin(), text.end());
    ryxtest::NoteChildGuardDamage(r.output);  // the library's guard checks in the tool
    return r;
  }

  std::string dir_;
};

// The first command a user runs: the built-in scene, three depth maps.
TEST_F(DepthTool, BuiltInSceneShowsTheNearBoxAndKeepsTheState) {
  const std::string out = Path("out");
  const ToolRun r = Run({"--out", out, "--frames", "3", "--side-by-side"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("latency per call over"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("median"), std::string::npos);

  const ryxtest::SceneBox box = ryxtest::ScaledSceneSpec(360, 270, 0).nearBox;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    char name[32];
    std::snprintf(name, sizeof name, "depth_%04d.png", i);
    Png d;
    ASSERT_TRUE(ReadPngFile((fs::path(out) / name).string(), d));
    EXPECT_EQ(d.width, 360);
    EXPECT_EQ(d.height, 270);
    EXPECT_EQ(d.bitDepth, 8);
    ASSERT_EQ(d.colorType, PNG_COLOR_TYPE_GRAY);
    // Codes fall as the disparity grows: the near box codes lower.
    double nearMean, farMean;
    BoxMeans(d, box, nearMean, farMean);
    EXPECT_LT(nearMean + 30, farMean);

    std::snprintf(name, sizeof name, "side_%04d.png", i);
    Png s;
    ASSERT_TRUE(ReadPngFile((fs::path(out) / name).string(), s));
    ASSERT_EQ(s.width, 720);
    ASSERT_EQ(s.height, 270);
    ASSERT_EQ(s.colorType, PNG_COLOR_TYPE_RGB);
    int mismatches = 0;
    for (int y = 0; y < 270; ++y)
      for (int x = 0; x < 360; ++x) mismatches += s.At(360 + x, y, 1) != d.At(x, y);
    EXPECT_EQ(mismatches, 0) << "the right half is the depth map";
  }
  EXPECT_FALSE(fs::exists(fs::path(out) / "depth_0003.png"));

  const std::vector<uint8_t> state = FileBytes((fs::path(out) / "selfcal_state.bin").string());
  ASSERT_EQ(state.size(), 6260u);
  // The magic 159753 in stored form.
  EXPECT_EQ(std::vector<uint8_t>(state.begin(), state.begin() + 4), (std::vector<uint8_t>{0x70, 0x09, 0x00, 0x02}));
  EXPECT_EQ(FileBytes((fs::path(out) / "calib.bin").string()).size(), 888u);

  // A second run reads the saved state and the written calibration back.
  const std::string again = Path("again");
  const ToolRun r2 = Run({"--out", again, "--frames", "1", "--calib", (fs::path(out) / "calib.bin").string(),
                          "--state", (fs::path(out) / "selfcal_state.bin").string()});
  ASSERT_EQ(r2.status, 0) << r2.output;
  EXPECT_NE(r2.output.find("state: read"), std::string::npos) << r2.output;
  Png d;
  ASSERT_TRUE(ReadPngFile((fs::path(again) / "depth_0000.png").string(), d));
  double nearMean, farMean;
  BoxMeans(d, box, nearMean, farMean);
  EXPECT_LT(nearMean + 30, farMean);
}

// Pairs from a folder at twice the depth size, the main image in colour and the
// auxiliary image in gray, are resized and converted to the engine's input.
TEST_F(DepthTool, InputPairsAreResizedAndMatched) {
  const ryxtest::StereoScene scene(ryxtest::ScaledSceneSpec(360, 270, 0));
  const std::string in = Path("in");
  ASSERT_TRUE(WriteScenePairs(scene, in, 2));
  const std::string out = Path("out");
  const ToolRun r = Run({"--out", out, "--input", in});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(fs::path(out) / "depth_0001.png"));
  EXPECT_FALSE(fs::exists(fs::path(out) / "depth_0002.png"));
  Png d;
  ASSERT_TRUE(ReadPngFile((fs::path(out) / "depth_0000.png").string(), d));
  ASSERT_EQ(d.width, 360);
  ASSERT_EQ(d.height, 270);
  double nearMean, farMean;
  BoxMeans(d, scene.spec.nearBox, nearMean, farMean);
  EXPECT_LT(nearMean + 30, farMean);
}

// The built-in scene follows the mounting angle, and so does the depth map.
TEST_F(DepthTool, TurnedMountingsShowTheBoxTurned) {
  const ryxtest::SceneBox box = ryxtest::ScaledSceneSpec(360, 270, 0).nearBox;
  for (int angle : {90, 30}) {
    SCOPED_TRACE(angle);
    const std::string out = Path("out" + std::to_string(angle));
    const ToolRun r = Run({"--out", out, "--frames", "1", "--angle", std::to_string(angle)});
    ASSERT_EQ(r.status, 0) << r.output;
    Png d;
    ASSERT_TRUE(ReadPngFile((fs::path(out) / "depth_0000.png").string(), d));
    double nearMean, farMean;
    BoxMeans(d, box, nearMean, farMean, angle);
    EXPECT_LT(nearMean + 30, farMean);
  }
}

TEST_F(DepthTool, HelpExitsCleanly) {
  const ToolRun r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.rfind("usage: ryx_depth_tool", 0), 0u) << r.output;
}

// Every bad invocation stops with a nonzero status and says what was wrong,
// before any depth map is written.
TEST_F(DepthTool, BadInvocationsAreRefused) {
  WriteBytes(Path("short.bin"), 100, 0);
  WriteBytes(Path("state_short.bin"), 100, 0);
  WriteBytes(Path("calib.txt"), 888, 0);
  fs::create_directories(Path("empty"));
  fs::create_directories(Path("lonely"));
  WriteBytes(Path("lonely/0000_main.png"), 10, 0);
  fs::create_directories(Path("broken"));
  WriteBytes(Path("broken/0000_main.png"), 64, 'x');
  WriteBytes(Path("broken/0000_aux.png"), 64, 'x');
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--frames", "0"}, 2, "bad value '0' for --frames"},
      {{"--frames", "3x"}, 2, "bad value '3x' for --frames"},
      {{"--angle", "360"}, 2, "bad value '360' for --angle"},
      {{"--angle", "-1"}, 2, "bad value '-1' for --angle"},
      {{"--size", "1440"}, 2, "bad value '1440' for --size"},
      {{"--size", "0x1080"}, 2, "bad value '0x1080' for --size"},
      {{"--fps", "0"}, 2, "bad value '0' for --fps"},
      {{"--out"}, 2, "--out needs a value"},
      {{"--bogus"}, 2, "unknown argument '--bogus'"},
      {{"frames"}, 2, "unknown argument 'frames'"},
      {{"--calib", Path("missing.bin")}, 1, "cannot read the calibration file"},
      {{"--calib", Path("calib.txt")}, 1, "is neither .bin nor .json"},
      {{"--calib", Path("short.bin")}, 1, "has 100 bytes; a .bin calibration has 888, 1360 or 2208"},
      {{"--state", Path("state_short.bin")}, 1, "has 100 bytes, expected 6260"},
      {{"--input", Path("missing")}, 1, "is not a readable folder"},
      {{"--input", Path("empty")}, 1, "no NNNN_main.png / NNNN_aux.png pairs"},
      {{"--input", Path("lonely")}, 1, "no auxiliary image"},
      {{"--input", Path("broken")}, 1, "0000_main.png"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--out", Path("out")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = Run(args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << shown << "\n" << r.output;
    EXPECT_FALSE(fs::exists(Path("out/depth_0000.png"))) << shown;
  }
}

// Calibration and state files must be regular files of a size the library
// takes before a byte is read, and an input image may have no more pixels
// than the preview it stands for, checked before its pixels are allocated.
TEST_F(DepthTool, UnsafeInputsAreRefusedBeforeReading) {
  ASSERT_EQ(0, symlink("/dev/zero", Path("zero.bin").c_str()));
  ASSERT_EQ(0, mkfifo(Path("pipe.bin").c_str(), 0600));
  ASSERT_EQ(0, mkfifo(Path("pipe_state").c_str(), 0600));
  fs::create_directories(Path("folder.bin"));
  // Sparse: large on paper, no disk blocks.
  for (const char* name : {"huge.bin", "huge_state.bin"}) {
    { std::ofstream(Path(name), std::ios::binary); }
    fs::resize_file(Path(name), uint64_t(1) << 30);
  }
  WriteBytes(Path("huge.json"), (size_t(1) << 20) + 1, ' ');

  fs::create_directories(Path("claims"));
  {
    std::ofstream f(Path("claims/0000_main.png"), std::ios::binary);
    f << PngClaiming(16384, 16384);
  }
  ASSERT_TRUE(WritePngFile(Path("claims/0000_aux.png"), 4, 3, false, std::vector<uint8_t>(12, 9)));
  {
    // The crafted file is a PNG whose header libpng reads as claimed.
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&im, Path("claims/0000_main.png").c_str())) << im.message;
    EXPECT_EQ(im.width, 16384u);
    EXPECT_EQ(im.height, 16384u);
    png_image_free(&im);
  }
  ASSERT_TRUE(WriteScenePairs(ryxtest::StereoScene(ryxtest::ScaledSceneSpec(360, 270, 0)), Path("frames"), 1));
  fs::create_directories(Path("piped"));
  ASSERT_EQ(0, mkfifo(Path("piped/0000_main.png").c_str(), 0600));
  fs::copy_file(Path("frames/0000_aux.png"), Path("piped/0000_aux.png"));

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--calib", Path("zero.bin")}, "calibration file '" + Path("zero.bin") + "' is not a regular file"},
      {{"--calib", Path("pipe.bin")}, "calibration file '" + Path("pipe.bin") + "' is not a regular file"},
      {{"--calib", Path("folder.bin")}, "calibration file '" + Path("folder.bin") + "' is not a regular file"},
      {{"--calib", Path("huge.bin")}, "has 1073741824 bytes; a .bin calibration has 888, 1360 or 2208"},
      {{"--calib", Path("huge.json")}, "has 1048577 bytes; a .json calibration has at most 1048576"},
      {{"--state", "/dev/zero"}, "state file '/dev/zero' is not a regular file"},
      {{"--state", Path("pipe_state")}, "state file '" + Path("pipe_state") + "' is not a regular file"},
      {{"--state", Path("huge_state.bin")}, "has 1073741824 bytes, expected 6260"},
      {{"--input", Path("piped")}, Path("piped/0000_main.png") + ": not a regular file"},
      {{"--input", Path("claims")}, "0000_main.png: 16384x16384 pixels are more than the 1440x1080 preview has"},
      // One row of pixels more than the preview.
      {{"--input", Path("frames"), "--size", "720x539"}, "0000_main.png: 720x540 pixels are more than the 720x539 "
                                                          "preview has"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--out", Path("out")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = Run(args, true);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 1) << shown << "\n" << r.output;
    EXPECT_NE(r.output.find("ryx_depth_tool: "), std::string::npos) << shown << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << shown << "\n" << r.output;
    EXPECT_FALSE(fs::exists(Path("out/depth_0000.png"))) << shown;
  }
  // Refused state files are left as they were.
  EXPECT_EQ(fs::file_size(Path("huge_state.bin")), uint64_t(1) << 30);
  EXPECT_EQ(fs::status(Path("pipe_state")).type(), fs::file_type::fifo);

  // As many pixels as the preview are taken.
  const ToolRun r = Run({"--out", Path("out"), "--input", Path("frames"), "--size", "720x540", "--frames", "1"}, true);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(Path("out/depth_0000.png"))) << r.output;
}

}  // namespace
