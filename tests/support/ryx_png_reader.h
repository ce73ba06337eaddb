// A small PNG reader for the tests that need real images on every lane (the
// cross lanes have no image library): 8-bit gray, gray-alpha, RGB and RGBA,
// non-interlaced, with its own inflate. Checks the chunk CRCs and the zlib
// checksum, so a damaged file or a decoding slip is an error, not an image.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ryxpng {

struct Image {
  int width = 0, height = 0;
  int channels = 0;           // 1 gray, 2 gray-alpha, 3 RGB, 4 RGBA
  std::vector<uint8_t> data;  // rows of width * channels bytes, top row first
};

namespace detail {

// --- inflate (RFC 1951) ------------------------------------------------------

struct BitReader {
  const uint8_t* p;
  size_t n, pos = 0;
  uint32_t bitBuf = 0;
  int bitCount = 0;
  bool overrun = false;
  BitReader(const uint8_t* data, size_t size) : p(data), n(size) {}
  int Bits(int need) {
    uint32_t v = bitBuf;
    while (bitCount < need) {
      if (pos >= n) {
        overrun = true;
        return 0;
      }
      v |= static_cast<uint32_t>(p[pos++]) << bitCount;
      bitCount += 8;
    }
    bitBuf = v >> need;
    bitCount -= need;
    return static_cast<int>(v & ((1u << need) - 1));
  }
};

constexpr int kMaxBits = 15;

// Canonical code: count of codes per length, symbols ordered by code.
struct Huffman {
  int16_t count[kMaxBits + 1];
  int16_t symbol[288];
};

// 0 for a complete or incomplete code, -1 for an over-subscribed one.
inline int Build(Huffman& h, const int16_t* length, int n) {
  for (int16_t& c : h.count) c = 0;
  for (int s = 0; s < n; ++s) h.count[length[s]]++;
  if (h.count[0] == n) return 0;
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return -1;
  }
  int16_t offs[kMaxBits + 1];
  offs[1] = 0;
  for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = static_cast<int16_t>(offs[len] + h.count[len]);
  for (int s = 0; s < n; ++s)
    if (length[s] != 0) h.symbol[offs[length[s]]++] = static_cast<int16_t>(s);
  return 0;
}

inline int Decode(BitReader& br, const Huffman& h) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    code |= br.Bits(1);
    if (br.overrun) return -1;
    const int count = h.count[len];
    if (code - count < first) return h.symbol[index + (code - first)];
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return -1;
}

inline bool Codes(BitReader& br, std::vector<uint8_t>& out, const Huffman& lens, const Huffman& dists) {
  static const int16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const int16_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const int16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const int16_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  for (;;) {
    int sym = Decode(br, lens);
    if (sym < 0) return false;
    if (sym < 256) {
      out.push_back(static_cast<uint8_t>(sym));
      continue;
    }
    if (sym == 256) return true;
    sym -= 257;
    if (sym >= 29) return false;
    const size_t len = static_cast<size_t>(kLenBase[sym] + br.Bits(kLenExtra[sym]));
    const int dsym = Decode(br, dists);
    if (dsym < 0 || dsym >= 30) return false;
    const size_t dist = static_cast<size_t>(kDistBase[dsym] + br.Bits(kDistExtra[dsym]));
    if (br.overrun || dist > out.size()) return false;
    const size_t from = out.size() - dist;
    for (size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
  }
}

inline bool Inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  BitReader br(data, size);
  int last;
  do {
    last = br.Bits(1);
    const int type = br.Bits(2);
    if (br.overrun) return false;
    if (type == 0) {
      br.bitBuf = 0;
      br.bitCount = 0;
      if (br.pos + 4 > size) return false;
      const unsigned len = data[br.pos] | (data[br.pos + 1] << 8);
      const unsigned nlen = data[br.pos + 2] | (data[br.pos + 3] << 8);
      br.pos += 4;
      if (len != (~nlen & 0xffffu) || br.pos + len > size) return false;
      out.insert(out.end(), data + br.pos, data + br.pos + len);
      br.pos += len;
    } else if (type == 1) {
      int16_t lengths[288 + 30];
      int s = 0;
      for (; s < 144; ++s) lengths[s] = 8;
      for (; s < 256; ++s) lengths[s] = 9;
      for (; s < 280; ++s) lengths[s] = 7;
      for (; s < 288; ++s) lengths[s] = 8;
      for (int d = 0; d < 30; ++d) lengths[288 + d] = 5;
      Huffman lens, dists;
      Build(lens, lengths, 288);
      Build(dists, lengths + 288, 30);
      if (!Codes(br, out, lens, dists)) return false;
    } else if (type == 2) {
      static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      const int nlen = br.Bits(5) + 257, ndist = br.Bits(5) + 1, ncode = br.Bits(4) + 4;
      if (br.overrun || nlen > 286 || ndist > 30) return false;
      int16_t lengths[320] = {0};
      for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<int16_t>(br.Bits(3));
      Huffman lencode;
      if (Build(lencode, lengths, 19) != 0) return false;
      int index = 0;
      while (index < nlen + ndist) {
        int sym = Decode(br, lencode);
        if (sym < 0) return false;
        if (sym < 16) {
          lengths[index++] = static_cast<int16_t>(sym);
          continue;
        }
        int16_t value = 0;
        int repeat;
        if (sym == 16) {
          if (index == 0) return false;
          value = lengths[index - 1];
          repeat = 3 + br.Bits(2);
        } else if (sym == 17) {
          repeat = 3 + br.Bits(3);
        } else {
          repeat = 11 + br.Bits(7);
        }
        if (br.overrun || index + repeat > nlen + ndist) return false;
        while (repeat--) lengths[index++] = value;
      }
      if (lengths[256] == 0) return false;
      Huffman lens, dists;
      if (Build(lens, lengths, nlen) != 0 || Build(dists, lengths + nlen, ndist) != 0) return false;
      if (!Codes(br, out, lens, dists)) return false;
    } else {
      return false;
    }
  } while (!last);
  return true;
}

inline uint32_t Crc32(const uint8_t* p, size_t n) {
  static uint32_t table[256];
  static const bool made = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return true;
  }();
  (void)made;
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

inline uint32_t Adler32(const std::vector<uint8_t>& v) {
  uint32_t a = 1, b = 0;
  for (uint8_t x : v) {
    a = (a + x) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

inline uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace detail

// Reads `path`; false with the reason in *why for anything this reader does
// not handle or a file that fails its checks.
inline bool Read(const std::string& path, Image* img, std::string* why) {
  using namespace detail;
  std::vector<uint8_t> file;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + got);
    std::fclose(f);
  } else {
    *why = "cannot open " + path;
    return false;
  }
  static const uint8_t kSig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (file.size() < 8 || !std::equal(kSig, kSig + 8, file.begin())) {
    *why = path + ": not a PNG file";
    return false;
  }
  std::vector<uint8_t> idat;
  int width = 0, height = 0, channels = 0;
  bool ended = false;
  for (size_t pos = 8; pos + 12 <= file.size() && !ended;) {
    const uint32_t len = Be32(&file[pos]);
    if (len > file.size() - pos - 12) break;
    const uint8_t* type = &file[pos + 4];
    const uint8_t* body = &file[pos + 8];
    if (Crc32(type, len + 4) != Be32(body + len)) {
      *why = path + ": chunk CRC mismatch";
      return false;
    }
    const std::string t(reinterpret_cast<const char*>(type), 4);
    if (t == "IHDR") {
      if (len != 13) break;
      width = static_cast<int>(Be32(body));
      height = static_cast<int>(Be32(body + 4));
      const int depth = body[8], colour = body[9], interlace = body[12];
      channels = colour == 0 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
      if (depth != 8 || channels == 0 || interlace != 0 || body[10] != 0 || body[11] != 0 || width <= 0 ||
          height <= 0 || width > 16384 || height > 16384) {
        *why = path + ": only 8-bit non-interlaced gray, gray-alpha, RGB or RGBA is read";
        return false;
      }
    } else if (t == "IDAT") {
      idat.insert(idat.end(), body, body + len);
    } else if (t == "IEND") {
      ended = true;
    } else if (t == "PLTE" || t == "tRNS") {
      // Only meaningful for palette images, which are refused above.
    }
    pos += 12 + len;
  }
  if (!ended || channels == 0 || idat.size() < 6) {
    *why = path + ": truncated or without image data";
    return false;
  }
  // zlib: deflate, no preset dictionary, Adler-32 at the end.
  if ((idat[0] & 0x0f) != 8 || ((idat[0] << 8) | idat[1]) % 31 != 0 || (idat[1] & 0x20)) {
    *why = path + ": bad zlib header";
    return false;
  }
  std::vector<uint8_t> raw;
  if (!Inflate(idat.data() + 2, idat.size() - 6, raw) || Adler32(raw) != Be32(&idat[idat.size() - 4])) {
    *why = path + ": image data does not inflate cleanly";
    return false;
  }
  const size_t rowBytes = static_cast<size_t>(width) * channels;
  if (raw.size() != (rowBytes + 1) * height) {
    *why = path + ": image data of the wrong size";
    return false;
  }
  img->width = width;
  img->height = height;
  img->channels = channels;
  img->data.assign(rowBytes * height, 0);
  const int bpp = channels;
  for (int y = 0; y < height; ++y) {
    const uint8_t filter = raw[y * (rowBytes + 1)];
    const uint8_t* src = &raw[y * (rowBytes + 1) + 1];
    uint8_t* dst = &img->data[y * rowBytes];
    const uint8_t* up = y > 0 ? dst - rowBytes : nullptr;
    for (size_t x = 0; x < rowBytes; ++x) {
      const int a = x >= static_cast<size_t>(bpp) ? dst[x - bpp] : 0;
      const int b = up ? up[x] : 0;
      const int c = (up && x >= static_cast<size_t>(bpp)) ? up[x - bpp] : 0;
      int v = src[x];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) >> 1; break;
        case 4: v += Paeth(a, b, c); break;
        default:
          *why = path + ": unknown row filter";
          return false;
      }
      dst[x] = static_cast<uint8_t>(v);
    }
  }
  return true;
}

}  // namespace ryxpng
