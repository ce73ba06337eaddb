/*
 * Creates, frees and validates KImage headers whose planes all lie in one block of memory. The
 * packed creator sizes and lays out the block itself; the bordered one gets its size from
 * BorderBytes and its plane arrangement from BorderLayout, and the pool creator feeds it a pool
 * block. Failure shows as a null data[0], so callers test that pointer and not the other fields.
 * With a border, the returned view points inside the block, while the optional whole image points
 * at its start. The free functions hand data[0] back, so they need the image that holds the
 * block's start.
 */
#include "ryx_image.h"

#include <climits>
#include <cstring>

#include "ryx_status.h"

namespace {

// Single is one interleaved plane, ThreeFull three planes of full size. The 420 layouts follow a
// full plane with chroma at half the height: one interleaved plane, or two of half width. None
// marks codes the bordered creators cannot lay out.
enum class Layout { None, Single, ThreeFull, TwoPlane420, ThreePlane420 };

// Layout as the border/pool creators and the validity test see it.
Layout BorderLayout(uint32_t f) {
  switch (f) {
    case RYX_BGR: case RYX_RGB: case RYX_RGBA: case RYX_ARGB: case RYX_BGRA: case RYX_GRAY:
    case RYX_S32: case RYX_S16: case RYX_U32: case RYX_U16: case RYX_C1_4B: case RYX_C1_8B:
    case RYX_U8C3: case RYX_PIX8B_A: case RYX_S32C3: case RYX_S32C4:
    case RYX_UV: case RYX_PIX8B_B: case RYX_U16C2: case RYX_C1_2B: case RYX_C1_12B: case RYX_PIX8B_C:
    case RYX_U16C4: case RYX_S16C4: case RYX_U16C3: case RYX_S16C3:
      return Layout::Single;
    case RYX_BGR_PLANAR: case RYX_U8P3_A: case RYX_U8P3_B:
      return Layout::ThreeFull;
    case RYX_P010: case RYX_P010_VU: case RYX_NV12: case RYX_NV21: case RYX_YUV420SP_32: case RYX_P016:
    case RYX_P016_VU:
      return Layout::TwoPlane420;
    case RYX_I420: case RYX_YV12:
      return Layout::ThreePlane420;
    default:
      return Layout::None;
  }
}

// Chroma is halved in both directions for these codes, so an odd width or height would leave half
// a chroma sample.
bool NeedsEvenSize(uint32_t f) {
  switch (f) {
    case RYX_I420: case RYX_P010: case RYX_P010_VU: case RYX_NV12: case RYX_NV21: case RYX_YV12:
    case RYX_YUV420SP_32: case RYX_P016: case RYX_P016_VU:
      return true;
    default:
      return false;
  }
}

KImage Header(int w, int h, uint32_t f) {
  KImage im;
  // Clearing the whole struct leaves plane pointers null and strides 0, so a header returned early
  // reads as an image without data.
  std::memset(&im, 0, sizeof im);
  im.format = f;
  im.width = w;
  im.height = h;
  return im;
}

KImage Zero() {
  KImage im;
  std::memset(&im, 0, sizeof im);
  return im;
}

// Total bytes of a padded image (steps of the border layout), 0 for an odd
// size of a 4:2:0 code, -1 when it does not fit in 32 bits.
int64_t BorderBytes(int w, int h, uint32_t f, int bx, int by, int64_t* strideOut, int64_t* rowPixels,
                    int64_t* paddedHeight) {
  // Rows are rounded up to a multiple of 8 pixels only when there is a side border: w = 30 with bx
  // = 2 gives 40 pixels, while bx = 0 leaves 30.
  const int64_t P = bx == 0 ? w : ((static_cast<int64_t>(w) + 2 * static_cast<int64_t>(bx) + 7) / 8) * 8;
  const int64_t S = static_cast<int64_t>(ryxImageBpp(f)) * P;
  const int64_t H = static_cast<int64_t>(h) + 2 * static_cast<int64_t>(by);
  if (strideOut) *strideOut = S;
  if (rowPixels) *rowPixels = P;
  if (paddedHeight) *paddedHeight = H;
  // Tested after the outputs are set, so the caller has stride and height even when the size comes
  // back as 0.
  if (NeedsEvenSize(f) && ((w & 1) || (h & 1))) return 0;
  const int64_t B = S * H;
  int64_t T;
  switch (f) {
    case RYX_I420: case RYX_P010: case RYX_P010_VU: case RYX_NV12: case RYX_NV21: case RYX_YV12:
    case RYX_YUV420SP_32: case RYX_P016: case RYX_P016_VU:
      // B covers the first plane and chroma adds half of it: NV12 at 640 x 480 without border has
      // B = 307200 and T = 460800.
      T = B * 3 / 2;  // 1.5 * B truncated, without a float round trip
      break;
    case RYX_BGR_PLANAR: case RYX_U8P3_A: case RYX_U8P3_B: case RYX_NOLAYOUT_4X3:
      T = B * 3;
      break;
    default:
      T = B;
  }
  // Strides and allocation sizes are passed on as 32-bit ints, so values above INT_MAX are
  // reported as -1 instead of being narrowed.
  if (S > INT_MAX || B > INT_MAX || T > INT_MAX) return -1;
  return T;
}

}  // namespace

// Bytes, not bits, per pixel of the first plane; for the planar and 4:2:0 codes the other planes
// are not counted. RYX_GRAY and unknown codes both take the default of 1.
int ryxImageBpp(uint32_t f) {
  switch (f) {
    case RYX_I420: case RYX_NV12: case RYX_NV21: case RYX_YV12: return 1;
    case RYX_P010: case RYX_P010_VU: case RYX_P016: case RYX_P016_VU: return 2;
    case RYX_YUV420SP_32: return 4;
    case RYX_BGR: case RYX_RGB: case RYX_U8C3: return 3;
    case RYX_BGR_PLANAR: case RYX_U8P3_A: case RYX_U8P3_B: return 1;
    case RYX_NOLAYOUT_4X3: return 4;
    case RYX_U16C3: case RYX_S16C3: return 6;
    case RYX_RGBA: case RYX_ARGB: case RYX_BGRA: return 4;
    case RYX_U16C4: case RYX_S16C4: return 8;
    case RYX_S32: case RYX_U32: case RYX_C1_4B: case RYX_U16C2: return 4;
    case RYX_S16: case RYX_U16: case RYX_UV: case RYX_C1_2B: return 2;
    case RYX_C1_8B: case RYX_PIX8B_A: case RYX_PIX8B_B: case RYX_PIX8B_C: return 8;
    case RYX_S32C3: case RYX_C1_12B: return 12;
    case RYX_S32C4: return 16;
    default: return 1;
  }
}

// Total size relative to the first plane. BorderBytes groups the codes the same way in integer
// arithmetic, so the two have to change together.
float ryxImageSizeFactor(uint32_t f) {
  switch (f) {
    case RYX_I420: case RYX_P010: case RYX_P010_VU: case RYX_NV12: case RYX_NV21: case RYX_YV12:
    case RYX_YUV420SP_32: case RYX_P016: case RYX_P016_VU:
      return 1.5f;
    case RYX_BGR_PLANAR: case RYX_U8P3_A: case RYX_U8P3_B: case RYX_NOLAYOUT_4X3:
      return 3.0f;
    default:
      return 1.0f;
  }
}

// Packed image without border or row padding. Bad sizes, codes not listed, oversized images and
// failed allocations give an all-zero header; an odd size where an even one is required gives a
// header with size and format but no data.
KImage ryxImageCreate(int w, int h, uint32_t f) {
  if (w < 1 || h < 1) return Zero();
  KImage im = Header(w, h, f);
  // Widened before multiplying, so that 50000 x 50000 gray, 2500000000 bytes, is seen as too large
  // below rather than wrapping in int.
  const int64_t W = w, Hh = h, WH = W * Hh;
  int64_t size = 0;
  switch (f) {
    case RYX_GRAY: size = WH; break;
    case RYX_S16: case RYX_U16: case RYX_C1_2B: size = 2 * WH; break;
    case RYX_BGR: case RYX_RGB: case RYX_U8C3: size = 3 * WH; break;
    case RYX_RGBA: case RYX_ARGB: case RYX_BGRA: case RYX_S32: case RYX_U32: case RYX_C1_4B: size = 4 * WH; break;
    case RYX_C1_8B: case RYX_U16C4: case RYX_S16C4: size = 8 * WH; break;
    case RYX_NV12: case RYX_NV21: case RYX_I420: case RYX_YV12:
      if ((w & 1) || (h & 1)) return im;
      size = 3 * WH / 2;
      break;
    case RYX_P010: case RYX_P010_VU:
      if ((w & 1) || (h & 1)) return im;
      size = 3 * WH;
      break;
    case RYX_BGR_PLANAR: case RYX_U8P3_A: case RYX_U8P3_B: size = 3 * WH; break;
    // Two full-size planes side by side in the block; only the width has to be even.
    case RYX_U8P2_A: case RYX_U8P2_B:
      if (w & 1) return im;
      size = 2 * WH;
      break;
    default:
      return Zero();
  }
  if (size > INT_MAX) return Zero();
  uint8_t* b = static_cast<uint8_t*>(ryxMalloc(static_cast<int32_t>(size)));
  if (!b) return Zero();
  im.data[0] = b;
  // Has to cover every code the size switch accepts: one left out here would return memory with a
  // stride of 0.
  switch (f) {
    case RYX_GRAY: im.stride[0] = w; break;
    case RYX_S16: case RYX_U16: case RYX_C1_2B: im.stride[0] = 2 * w; break;
    case RYX_BGR: case RYX_RGB: case RYX_U8C3: im.stride[0] = 3 * w; break;
    case RYX_RGBA: case RYX_ARGB: case RYX_BGRA: case RYX_S32: case RYX_U32: case RYX_C1_4B:
    im.stride[0] = 4 * w; break;
    case RYX_C1_8B: case RYX_U16C4: case RYX_S16C4: im.stride[0] = 8 * w; break;
    case RYX_NV12: case RYX_NV21:
      im.stride[0] = w;
      im.data[1] = b + WH;
      im.stride[1] = w;
      break;
    case RYX_P010: case RYX_P010_VU:
      im.stride[0] = 2 * w;
      // Samples take two bytes, so the first plane is 2 * WH long and the interleaved chroma plane
      // fills the remaining WH.
      im.data[1] = b + 2 * WH;
      im.stride[1] = 2 * w;
      break;
    case RYX_I420: case RYX_YV12:
      im.stride[0] = w;
      im.data[1] = b + WH;
      im.stride[1] = w / 2;
      // For 4 x 2 pixels WH is 8: the planes start at 0, 8 and 10, and the block has 12 bytes.
      im.data[2] = b + WH + WH / 4;
      im.stride[2] = w / 2;
      break;
    case RYX_BGR_PLANAR: case RYX_U8P3_A: case RYX_U8P3_B:
      for (int i = 0; i < 3; ++i) {
        im.data[i] = b + i * WH;
        im.stride[i] = w;
      }
      break;
    case RYX_U8P2_A: case RYX_U8P2_B:
      im.data[1] = b + WH;
      im.stride[0] = im.stride[1] = w;
      break;
  }
  return im;
}

// Returns the view of the inner w x h pixels and, through whole, the image including its border. A
// given buffer is used in place and stays the caller's; otherwise the block comes from ryxMalloc
// and the caller has to free it through its start, which is whole's data[0].
KImage ryxImageCreateBorder(int w, int h, uint32_t f, int bx, int by, KImage* whole, void* buffer,
                            int bufferSize) {
  if (w < 1 || h < 1 || bx < 0 || by < 0) {
    if (whole) *whole = Zero();
    return Zero();
  }
  KImage im = Header(w, h, f);
  int64_t S = 0, P = 0, H = 0;
  const int64_t T = BorderBytes(w, h, f, bx, by, &S, &P, &H);
  const int64_t wholeW = static_cast<int64_t>(w) + 2 * static_cast<int64_t>(bx);
  const int64_t wholeH = static_cast<int64_t>(h) + 2 * static_cast<int64_t>(by);
  if (T < 0 || wholeW > INT_MAX || wholeH > INT_MAX) {
    if (whole) *whole = Zero();
    return Zero();
  }
  // An odd 4:2:0 size or a buffer that is too small: both images get the requested size and format
  // but no data.
  if (T < 1 || (buffer && T > bufferSize)) {
    if (whole) *whole = im;
    return im;
  }
  const Layout layout = BorderLayout(f);
  uint8_t* block = nullptr;
  if (layout != Layout::None) {
    // Only asked for once a layout is known, so nothing has to be released when the code has none.
    block = buffer ? static_cast<uint8_t*>(buffer) : static_cast<uint8_t*>(ryxMalloc(static_cast<int32_t>(T)));
  }
  if (!block) {
    // No layout for this code, or no memory: nothing is handed out.
    KImage w0 = layout == Layout::None ? Zero() : im;
    // whole still reports the padded size here, though its data stays null.
    w0.width = static_cast<int>(wholeW);
    w0.height = static_cast<int>(wholeH);
    if (whole) *whole = w0;
    return Zero();
  }
  const int64_t B = S * H;
  const int bpp = ryxImageBpp(f);
  KImage full = im;
  KImage view = im;
  switch (layout) {
    case Layout::Single:
      full.data[0] = block;
      full.stride[0] = static_cast<int32_t>(S);
      view = full;
      // Goes by rows down and bx pixels to the right. With 3 bytes per pixel, w = 100, bx = 4 and
      // by = 2 the stride is 336 and the offset 2 * 336 + 12 = 684.
      view.data[0] = block + S * by + static_cast<int64_t>(bpp) * bx;
      break;
    case Layout::ThreeFull:
      for (int i = 0; i < 3; ++i) {
        full.data[i] = block + i * P * H;
        full.stride[i] = static_cast<int32_t>(P);
      }
      view = full;
      // These codes have one byte per pixel, so S equals the plane stride P.
      for (int i = 0; i < 3; ++i) view.data[i] = full.data[i] + S * by + static_cast<int64_t>(bpp) * bx;
      break;
    case Layout::TwoPlane420:
      full.data[0] = block;
      full.data[1] = block + B;
      full.stride[0] = full.stride[1] = static_cast<int32_t>(S);
      view = full;
      view.data[0] = block + S * by + static_cast<int64_t>(bpp) * bx;
      // Chroma has half the rows, hence by / 2. Its samples are interleaved in pairs, so an even
      // bx spans as many bytes as in the first plane.
      view.data[1] = full.data[1] + S * (by / 2) + static_cast<int64_t>(bpp) * bx;
      break;
    case Layout::ThreePlane420:
      full.data[0] = block;
      full.stride[0] = static_cast<int32_t>(S);
      full.data[1] = block + B;
      // Each chroma plane is S/2 bytes wide and H/2 rows high. I420 at 640 x 480 without border
      // puts the planes at 0, 307200 and 384000.
      full.data[2] = full.data[1] + (S / 2 * H) / 2;
      full.stride[1] = full.stride[2] = static_cast<int32_t>(S / 2);
      view = full;
      view.data[0] = block + S * by + static_cast<int64_t>(bpp) * bx;
      for (int i = 1; i < 3; ++i) view.data[i] = full.data[i] + (S / 2) * (by / 2) + static_cast<int64_t>(bpp) * (bx / 2);
      break;
    case Layout::None:
      break;
  }
  if (whole) {
    // Excludes the rounding of the row: w = 30 with bx = 2 reports a width of 34 while the stride
    // spans 40 pixels.
    full.width = static_cast<int>(wholeW);
    full.height = static_cast<int>(wholeH);
    *whole = full;
  }
  return view;
}

KImage ryxImageCreateFromPool(StruMemPool* pool, int w, int h, uint32_t f, int bx, int by, KImage* whole) {
  if (w < 1 || h < 1 || bx < 0 || by < 0) {
    if (whole) *whole = Zero();
    return Zero();
  }
  KImage im = Header(w, h, f);
  const int64_t T = BorderBytes(w, h, f, bx, by, nullptr, nullptr, nullptr);
  if (T < 0) {
    if (whole) *whole = Zero();
    return Zero();
  }
  // Sized by the same BorderBytes call that ryxImageCreateBorder repeats, so its buffer size test
  // passes with exactly T.
  void* block = ryxMemPoolMalloc(pool, static_cast<int32_t>(T));
  if (!block) {
    if (whole) *whole = im;
    return im;
  }
  KImage r = ryxImageCreateBorder(w, h, f, bx, by, whole, block, static_cast<int>(T));
  // No data means the code or size could not be laid out; the block goes back to the pool because
  // no returned image refers to it.
  if (!r.data[0]) ryxMemPoolFree(pool, block);
  return r;
}

int ryxImageFree(KImage* image) {
  if (!image || !image->data[0]) return kRyxBadArgument;
  // Frees all planes at once, as they share the block. Only data[0] is cleared, so a second call
  // reports a bad argument, but the other plane pointers remain and must not be used.
  ryxFree(image->data[0]);
  image->data[0] = nullptr;
  return kRyxOk;
}

int ryxImageFreeToPool(StruMemPool* pool, KImage* image) {
  if (!image || !image->data[0]) return kRyxBadArgument;
  // Must be the pool the block was taken from.
  ryxMemPoolFree(pool, image->data[0]);
  image->data[0] = nullptr;
  return kRyxOk;
}

bool ryxImageEnsureFromPool(StruMemPool* pool, KImage* im, int w, int h, uint32_t f) {
  // A match keeps the buffer and its contents; strides are not compared.
  if (im->data[0] && im->width == w && im->height == h && im->format == f) return false;
  // Works on data[0] directly because images made here have no border, so it is the start of the
  // block.
  if (im->data[0]) ryxImageFreeToPool(pool, im);
  *im = ryxImageCreateFromPool(pool, w, h, f, 0, 0, nullptr);
  // True only when a new buffer is in place. False means either that the old one was kept or that
  // creation failed, which the caller tells apart by data[0].
  return im->data[0] != nullptr;
}

// Checks the header only: sizes within 1..32760, strides wide enough for a row and plane pointers
// present. It cannot tell how large the memory behind them is.
int ryxImageIsValid(const KImage* im) {
  if (!im || im->width < 1 || im->width > 32760 || im->height < 1 || im->height > 32760) return 0;
  const int64_t rowBytes = static_cast<int64_t>(im->width) * ryxImageBpp(im->format);
  const bool even = !(im->width & 1) && !(im->height & 1);
  switch (im->format) {
    case RYX_U16C3: case RYX_S16C3:
      return 1;  // laid out by the creators, but not checked here
    default:
      break;
  }
  switch (BorderLayout(im->format)) {
    case Layout::Single:
      return im->stride[0] >= rowBytes && im->data[0] != nullptr;
    case Layout::TwoPlane420:
      return even && im->stride[0] >= rowBytes && im->stride[1] >= rowBytes && im->data[0] && im->data[1];
    case Layout::ThreePlane420:
      // Each chroma row holds half as many samples, so half the row bytes are enough.
      return even && im->stride[0] >= rowBytes && im->stride[1] >= rowBytes / 2 && im->stride[2] >= rowBytes / 2 &&
             im->data[0] && im->data[1] && im->data[2];
    case Layout::ThreeFull:
      return im->stride[0] >= im->width && im->stride[1] >= im->width && im->stride[2] >= im->width &&
             im->data[0] && im->data[1] && im->data[2];
    case Layout::None:
      // Codes without a known layout pass on size alone; their strides and pointers are not looked
      // at.
      return 1;
  }
  return 1;
}
