// Status codes: the same numbers throughout the library.
//
// The enum names the numbers; functions keep returning int, so a value may be
// returned or compared as a plain number where that reads better. The vector
// and sparse-matrix functions of the dense pass return 1 for done and 0 for
// refused and are not statuses; the job pool has its own codes (ryx_jobpool.h).
#pragma once

enum RyxStatus : int {
  kRyxOk = 0,
  // A null handle or init record at init, free and the focal-length query;
  // allocation failure in init; failed preconditions of the temporal solver.
  kRyxFailed = 1,
  // Unsupported calibration format, empty calibration file, or a dense pass
  // that is switched off.
  kRyxUnsupportedData = 2,
  // Invalid argument: null pointer, size or format mismatch, value out of range.
  kRyxBadArgument = 3,
  // Unsupported image format or resize mode, an image too small for the kernel;
  // an exact-ratio kernel that declines.
  kRyxUnsupported = 4,
  // Allocation failure or an unusable matrix.
  kRyxNoMemory = 5,
  // Warp target outside the margin.
  kRyxBeyondMargin = 6,
  // Calibration file that cannot be opened or lacks a key; a distortion table
  // that fails its consistency test.
  kRyxFileUnreadable = 18,
  // Too few matches, a singular camera matrix, no candidate.
  kRyxNoSolution = -1,
  // The median of an image with a missing plane or too small for it.
  kRyxMissingPlane = -1,
  // Rotation between images of different formats.
  kRyxFormatMismatch = -2,
};
