// Runs the depth tool as a user would and checks what it leaves behind: PNG
// depth maps of the depth size that show the built-in scene's near box, the
// saved self-calibration state, and clear refusals of bad invocations.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "depth_tool_scene.h"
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

// Means of the depth codes well inside the near box and well outside it.
// Mean codes inside the near box and around it, 15 pixels off its edges. For
// a mounting angle the box is seen turned about the frame's centre.
void BoxMeans(const Png& d, const depthtool::Box& b, double& nearMean, double& farMean, int mountingDeg = 0) {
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

class DepthTool : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ryx_depth_tool_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

  ToolRun Run(const std::vector<std::string>& args) const {
    std::string cmd = std::string("'") + RYX_DEPTH_TOOL + "'";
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

  const depthtool::Box box = depthtool::SceneNearBox(360, 270);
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
  const depthtool::Scene scene = depthtool::MakeScene(360, 270);
  const std::string in = Path("in");
  fs::create_directories(in);
  std::vector<uint8_t> mainRgb(720 * 540 * 3), aux(720 * 540);
  for (int y = 0; y < 540; ++y)
    for (int x = 0; x < 720; ++x) {
      const size_t s = size_t(y / 2) * 360 + x / 2, d = size_t(y) * 720 + x;
      mainRgb[3 * d] = mainRgb[3 * d + 1] = mainRgb[3 * d + 2] = scene.main[s];
      aux[d] = scene.aux[s];
    }
  for (const char* stem : {"0000", "0001"}) {
    ASSERT_TRUE(WritePngFile(Path(std::string("in/") + stem + "_main.png"), 720, 540, true, mainRgb));
    ASSERT_TRUE(WritePngFile(Path(std::string("in/") + stem + "_aux.png"), 720, 540, false, aux));
  }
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
  BoxMeans(d, scene.nearBox, nearMean, farMean);
  EXPECT_LT(nearMean + 30, farMean);
}

// The built-in scene follows the mounting angle, and so does the depth map.
TEST_F(DepthTool, TurnedMountingsShowTheBoxTurned) {
  const depthtool::Box box = depthtool::SceneNearBox(360, 270);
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

}  // namespace
