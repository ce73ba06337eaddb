// Test rig of the sparse pass: a handle with its depth object, owned images
// filled with a sentinel, and log-line lookup.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "ryx_dualcam_depth.h"
#include "ryx_dualcam_handle.h"
#include "ryx_image.h"
#include "ryx_test_library_image.h"
#include "ryx_test_support.h"

namespace rig {

// An image of the guarded heap (the kit's owned image), every byte of plane 0
// set to `fill`.
struct Image : ryxtest::OwnedImage {
  Image(int w, int h, uint32_t format, uint8_t fill = 0xA5) : OwnedImage(w, h, format) {
    if (im.data[0]) Fill(0, fill);
  }
  uint8_t* row(int y) const { return im.data[0] + static_cast<size_t>(y) * im.stride[0]; }
  // Plane 0 row by row, without padding.
  std::vector<uint8_t> Packed() const { return OwnedImage::Packed(0); }
  bool AllBytes(uint8_t fill) const { return PlaneIs(0, fill); }
  void Set(const std::vector<uint8_t>& packed) { OwnedImage::Set(0, packed); }
};

// A zero-filled handle owning a depth object (and optionally a holder
// without engine, as init leaves it when no engine can be built).
struct Handle {
  StruHandleEngine h{};
  DualcamSelfCalib holder{};
  explicit Handle(bool withHolder = true) {
    EXPECT_EQ(Dualcam_depth_init(&h.pDualcamdepth, &h), 0);
    if (withHolder) h.pSelfcalibengine = &holder;
  }
  ~Handle() {
    if (h.pDualcamdepth) {
      dualCam_temporally_Uninit(h.pDualcamdepth->pTemporalSolver);
      Dualcam_depth_free(h.pDualcamdepth, nullptr);
    }
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  StruDualcamDepth& depth() { return *h.pDualcamdepth; }
};

// A memory pool over a test-owned arena: one free block, then the
// terminating header (24-byte block headers).
class Arena {
 public:
  explicit Arena(int payload) : mem_(static_cast<size_t>(payload) + 2 * 24 + 64) {
    pthread_mutex_init(&mutex_, nullptr);
    pool_ = reinterpret_cast<StruMemPool*>(mem_.data());
    pool_->iSize = payload;
    pool_->iUsed = 0;
    pool_->pMutex = &mutex_;
    reinterpret_cast<StruMemPool*>(mem_.data() + 24 + payload)->iSize = -1;
  }
  ~Arena() { pthread_mutex_destroy(&mutex_); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  StruMemPool* pool() { return pool_; }
  bool Holds(const void* p) const {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return b >= mem_.data() && b < mem_.data() + mem_.size();
  }

 private:
  std::vector<uint8_t> mem_;
  pthread_mutex_t mutex_;
  StruMemPool* pool_;
};

inline bool HasLine(const std::vector<ryxhost::LogLine>& lines, const std::string& text, int priority = 6) {
  for (const auto& l : lines)
    if (l.text == text && l.priority == priority && l.tag == "LOG_DBG") return true;
  return false;
}

inline bool HasLinePrefix(const std::vector<ryxhost::LogLine>& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.text.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

}  // namespace rig
