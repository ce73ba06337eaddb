/*
 * Converts between PNG files and packed 8-bit pixel buffers through libpng's simplified API; on
 * failure both directions return false and put the path and a reason into error.
 */
#include "depth_tool_png.h"

#include <png.h>

#include <cstring>

namespace depthtool {

bool ReadPng(const std::string& path, RgbImage& out, std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = path + ": " + image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  // Checked before the buffer is sized, which bounds it at 16384 x 16384 x 3 bytes, about 805
  // million.
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    png_image_free(&image);
    error = path + ": image size out of range";
    return false;
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
  const png_color black = {0, 0, 0};
  // The output image has already been overwritten here, so its contents count only when the
  // function returns true.
  if (!png_image_finish_read(&image, &black, out.rgb.data(), 0, nullptr)) {
    error = path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

bool WritePng(const std::string& path, int width, int height, int channels, const uint8_t* pixels,
              std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  // Any channel count other than 1 is written as RGB and needs three bytes per pixel.
  image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr)) {
    error = path + ": " + image.message;
    return false;
  }
  return true;
}

}  // namespace depthtool
