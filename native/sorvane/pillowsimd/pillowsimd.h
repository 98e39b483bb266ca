/* libpillowsimd: Lanczos scaling of four-channel 8-bit images on a small
 * imaging core of its own.
 *
 * Use:
 *   scale_pillow(src, srcStride, srcWidth, srcHeight, dst, dstWidth, dstHeight)
 *   reads the caller's rows in place (row y at src + y * srcStride; a negative
 *   stride walks upward), resamples with Lanczos-3 and writes the result
 *   packed (4 * dstWidth bytes a row) to dst. Returns 0, or -1 when a size is
 *   below 1 (dst untouched) or the core ran out of memory (it has written a
 *   line to standard error; nothing is leaked).
 *
 * The core works on images of mode "RGBA" only. An image's rows are reached
 * through its row-pointer array `image`, which a caller may redirect to rows
 * of its own; the core frees only the storage it recorded allocating itself.
 * All four bytes of a pixel are independent channels (nothing premultiplied).
 *
 * The filters need SSE4.1 and SSSE3 and do not test for them; AVX2 kernels
 * that give the same bytes are chosen at run time when the processor has them.
 */
#ifndef PILLOWSIMD_H
#define PILLOWSIMD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef PILLOWSIMD_BUILDING
#define PILLOWSIMD_API __attribute__((visibility("default")))
#else
#define PILLOWSIMD_API
#endif

/* Filter numbers of ImagingResample. */
#define IMAGING_TRANSFORM_LANCZOS 1
#define IMAGING_TRANSFORM_BILINEAR 2
#define IMAGING_TRANSFORM_BICUBIC 3
#define IMAGING_TRANSFORM_BOX 4
#define IMAGING_TRANSFORM_HAMMING 5

typedef struct ImagingMemoryInstance *Imaging;

struct ImagingMemoryInstance {
  char mode[8];    /* "RGBA" */
  int xsize;       /* width in pixels */
  int ysize;       /* height in rows */
  int pixelsize;   /* bytes per pixel (4) */
  int linesize;    /* bytes per row (4 * xsize) */
  uint8_t **image; /* ysize row pointers; may be redirected by the caller */
  /* The core's own record of the row storage it allocated. ImagingDelete
     frees this, never what the row pointers point at. */
  void *block;
  size_t block_size;
  int block_kind;
};

/* A new image of the given mode ("RGBA" only) and size, its rows cleared.
   NULL, after a line on standard error, for a negative or too large size, an
   unknown mode, or when memory runs out. */
PILLOWSIMD_API Imaging ImagingNew(const char *mode, int xsize, int ysize);

/* Frees the image, its row-pointer array and the storage the core allocated
   for it. NULL is ignored. */
PILLOWSIMD_API void ImagingDelete(Imaging im);

/* A new image with the same mode, size and pixels (read through the row
   pointers). NULL when memory runs out. */
PILLOWSIMD_API Imaging ImagingCopy(Imaging im);

/* A new xsize x ysize image resampled from the part of imIn given by box
   (left, top, right, bottom in source pixels) with filter 1..5. An axis whose
   size and box span are unchanged is not filtered; with neither changed the
   result is ImagingCopy(imIn). NULL, after a line on standard error, for bad
   arguments or when memory runs out. */
PILLOWSIMD_API Imaging ImagingResample(Imaging imIn, int xsize, int ysize, int filter,
                                       float box[4]);

/* See the top of this file. */
PILLOWSIMD_API int scale_pillow(const unsigned char *src, int srcStride, int srcWidth,
                                int srcHeight, unsigned char *dst, int dstWidth, int dstHeight);

#ifdef __cplusplus
}
#endif

#endif
