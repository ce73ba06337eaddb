/* The image record passed between the caller and the library. */
#ifndef RYX_KIMAGE_H
#define RYX_KIMAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* format: a pixel-format code (9 = 8-bit gray, 18 = luma plane followed by a
 * plane of interleaved 4:2:0 chroma pairs, 21 = 32-bit, 22 = signed 16-bit).
 * data[0..2] are plane starts and stride[0..2] their row distances in bytes;
 * data[3] and stride[3] are unused. Copying the record copies pointers. */
typedef struct KImage {
  uint32_t format;
  int32_t width;
  int32_t height;
  uint8_t* data[4];
  int32_t stride[4];
} KImage;

#ifdef __cplusplus
}
#endif

#endif /* RYX_KIMAGE_H */
