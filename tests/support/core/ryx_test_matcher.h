// The census block matcher's record as the sparse pass sets it up, and an
// owner that releases what the matcher allocates into it.
#pragma once

#include "ryx_image.h"
#include "ryx_mem.h"
#include "ryx_stereobm.h"

namespace ryxtest {

// The live matcher settings over [minDisparity, minDisparity +
// numberOfDisparities) with a square window of `window`; nothing allocated.
inline stStereoBMPara LiveStereoBMPara(int minDisparity, int numberOfDisparities, int window = 13) {
  stStereoBMPara p{};
  ryxbm::ApplyLiveSettings(p);
  p.minDisparity = minDisparity;
  p.numberOfDisparities = numberOfDisparities;
  p.SADWindowSize = window;
  return p;
}

// A record with the live settings whose prefiltered images and work buffer,
// once the matcher has made them, go with the object.
struct LiveMatcher {
  stStereoBMPara p;
  LiveMatcher(int minDisparity, int numberOfDisparities, int window = 13)
      : p(LiveStereoBMPara(minDisparity, numberOfDisparities, window)) {}
  ~LiveMatcher() {
    if (p.left.data[0]) ryxImageFreeToPool(p.pool, &p.left);
    if (p.right.data[0]) ryxImageFreeToPool(p.pool, &p.right);
    ryxMemPoolFree(p.pool, p.buf);
  }
  LiveMatcher(const LiveMatcher&) = delete;
  LiveMatcher& operator=(const LiveMatcher&) = delete;
};

}  // namespace ryxtest
