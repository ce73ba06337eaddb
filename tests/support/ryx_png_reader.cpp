/*
 * Decodes a PNG file through libpng into one tightly packed pixel buffer. Read opens the file,
 * checks its signature and owns the cleanup, while ReadAll decodes. A libpng error stores its
 * message in the shared Reading record and jumps back into ReadAll, so success and failure reach
 * the same release code in Read.
 */
#include "ryx_png_reader.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>

namespace ryxpng {

namespace detail {

uint32_t Crc32(const uint8_t* p, size_t n) {
  // Passing Z_NULL yields zlib's starting value, 0 here and 1 for Adler-32, which is also the
  // result for empty input.
  return static_cast<uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), p, n));
}

uint32_t Adler32(const std::vector<uint8_t>& v) {
  return static_cast<uint32_t>(adler32_z(adler32(0L, Z_NULL, 0), v.data(), v.size()));
}

}  // namespace detail

namespace {

// What the read keeps across libpng's error jump: nothing in here is made or
// released between the jump's setting and its landing.
struct Reading {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string error;
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
};

void OnError(png_structp png, png_const_charp message) {
  // The error pointer is the Reading given to png_create_read_struct. The text is copied before
  // the jump, which abandons this call.
  static_cast<Reading*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Reads the whole file into r; false with r.error set.
bool ReadAll(Reading& r, Image* img) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_init_io(r.png, r.file);
  // Every damage is an error: a CRC in any chunk, the stream's checksum, and
  // the faults libpng would otherwise only warn about.
  png_set_crc_action(r.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_benign_errors(r.png, 0);
  png_read_info(r.png, r.info);
  const png_uint_32 w = png_get_image_width(r.png, r.info), h = png_get_image_height(r.png, r.info);
  const int depth = png_get_bit_depth(r.png, r.info), colour = png_get_color_type(r.png, r.info);
  const int channels = colour == PNG_COLOR_TYPE_GRAY         ? 1
                       : colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : colour == PNG_COLOR_TYPE_RGB        ? 3
                       : colour == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                             : 0;
  // Palette images have 0 channels here and are refused. The size limit caps the buffer at 16384 x
  // 16384 x 4 bytes, 1 GiB.
  if (depth != 8 || channels == 0 || png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE || w == 0 ||
      h == 0 || w > 16384 || h > 16384) {
    r.error = "only 8-bit non-interlaced gray, gray-alpha, RGB or RGBA is read";
    return false;
  }
  const size_t rowBytes = static_cast<size_t>(w) * channels;
  r.pixels.assign(rowBytes * h, 0);
  r.rows.resize(h);
  // For RGB at width 5 a row is 15 bytes, so row 2 starts at byte 30. Resizing pixels after this
  // would leave the pointers dangling.
  for (png_uint_32 y = 0; y < h; ++y) r.rows[y] = r.pixels.data() + rowBytes * y;
  png_read_image(r.png, r.rows.data());
  // Reads on to the closing chunk, so damage after the image data fails the read too.
  png_read_end(r.png, nullptr);
  img->width = static_cast<int>(w);
  img->height = static_cast<int>(h);
  img->channels = channels;
  return true;
}

}  // namespace

bool Read(const std::string& path, Image* img, std::string* why) {
  Reading r;
  r.file = std::fopen(path.c_str(), "rb");
  if (!r.file) {
    *why = "cannot open " + path;
    return false;
  }
  png_byte sig[8];
  if (std::fread(sig, 1, 8, r.file) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
    std::fclose(r.file);
    *why = path + ": not a PNG file";
    return false;
  }
  // libpng reads the signature itself, as it is not told of the 8 bytes taken.
  std::rewind(r.file);
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, OnError, OnWarning);
  r.info = r.png ? png_create_info_struct(r.png) : nullptr;
  bool ok = r.info != nullptr;
  if (!ok) r.error = "out of memory";
  Image read;
  ok = ok && ReadAll(r, &read);
  png_destroy_read_struct(&r.png, &r.info, nullptr);
  std::fclose(r.file);
  if (!ok) {
    *why = path + ": " + r.error;
    return false;
  }
  // Reached on success only; *img keeps its old contents after a failure.
  read.data = std::move(r.pixels);
  *img = std::move(read);
  return true;
}

}  // namespace ryxpng
