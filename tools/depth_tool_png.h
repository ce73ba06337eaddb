// PNG reading and writing for the depth tool, through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace depthtool {

// 8-bit RGB pixels, rows of 3 x width bytes.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Reads any PNG (gray, palette, colour, with or without alpha, 8 or 16 bits)
// as 8-bit RGB; alpha is composed over black. False with `error` set when the
// file cannot be read, is not a regular file, or its header claims more
// pixels than `maxPixels` (checked before the pixels are allocated); the
// limit is named in the message as `limitText`.
bool ReadPng(const std::string& path, uint64_t maxPixels, const std::string& limitText, RgbImage& out,
             std::string& error);

// Writes 8-bit gray (channels 1) or RGB (channels 3) pixels, rows packed.
bool WritePng(const std::string& path, int width, int height, int channels, const uint8_t* pixels,
              std::string& error);

}  // namespace depthtool
