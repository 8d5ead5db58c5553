// Area-coverage resampling of pixel areas, the arithmetic of the drawing surface's zoom. Free of X so that
// it can be checked, and measured, without a server.
//
// Source pixel (i, j) covers [i*fx, (i+1)*fx) x [j*fy, (j+1)*fy) of the destination, fx = destination width /
// source width and fy likewise (single precision); destination cells are unit squares, and positions
// beyond the last column or row fall into the last one.
#ifndef TAVORIN_GUI_ZOOM_H
#define TAVORIN_GUI_ZOOM_H

// Coverage above this fraction of a destination cell sets a destination pixel of a 1-bit zoom.
#define ZOOM_COVERAGE_THRESHOLD 0.25f

// 1-bit zoom: src holds sw*sh bytes, row by row, non-zero for a set pixel; dst receives dw*dh bytes,
// 1 where the set source pixels cover more than a quarter of the cell, else 0. False, dst untouched, for a
// size of 0 or less or when memory is short.
bool ZOOMcoverage(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh);

// Zoom of pixel values (32 bits hold the pixels of every screen depth): every source pixel other than white
// counts; each destination cell takes the value of the counting source pixel that covers the largest part
// of it (the first of equal parts), and white where none covers it. Rows are srcStride and dstStride
// values apart, so that the rows of an image can be used where they are. Same failures as ZOOMcoverage,
// and a stride below the width.
bool ZOOMdominant(const unsigned int* src, int sw, int sh, int srcStride, unsigned int white, unsigned int* dst,
                  int dw, int dh, int dstStride);

#endif
