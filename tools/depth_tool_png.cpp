/*
 * Reads and writes 8-bit PNG files through libpng's simplified API, returning false with a message
 * that starts with the path on failure. Reading opens the file, takes the size from the header,
 * checks it against the limits and only then allocates and decodes.
 */
#include "depth_tool_png.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace depthtool {

namespace {

// Opened without waiting, so that a pipe named like a frame is refused
// instead of blocking for a writer.
FILE* OpenRegular(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  // Checking the open descriptor instead of the path ensures that the file tested is the file
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path + ": not a regular file";
    return nullptr;
  }
  // On success the stream owns the descriptor, so the caller's fclose releases both.
  FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
  }
  return f;
}

}  // namespace

bool ReadPng(const std::string& path, uint64_t maxPixels, const std::string& limitText, RgbImage& out,
             std::string& error) {
  FILE* f = OpenRegular(path, error);
  if (!f) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  bool ok = false;
  if (!png_image_begin_read_from_stdio(&image, f)) {
    error = path + ": " + image.message;
  } else if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    error = path + ": image size out of range";
  } else if (uint64_t(image.width) * image.height > maxPixels) {
    error = path + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) +
            " pixels are more than " + limitText;
  } else {
    // PNG_IMAGE_SIZE depends on the format, so this comes first; a 4x2 image then needs 4 * 2 * 3
    // = 24 bytes.
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    const png_color black = {0, 0, 0};
    // Transparent pixels are blended onto black, since RGB output has no alpha.
    ok = png_image_finish_read(&image, &black, out.rgb.data(), 0, nullptr) != 0;
    if (!ok) error = path + ": " + image.message;
  }
  png_image_free(&image);
  std::fclose(f);
  return ok;
}

bool WritePng(const std::string& path, int width, int height, int channels, const uint8_t* pixels,
              std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  // A row stride of 0 means tightly packed rows: 5x2 RGB pixels are read as 30 consecutive bytes.
  if (!png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr)) {
    error = path + ": " + image.message;
    return false;
  }
  return true;
}

}  // namespace depthtool
