// The census block matcher's record as the sparse pass sets it up.
#pragma once

#include "ryx_stereobm.h"

namespace ryxtest {

// The live matcher settings over [minDisparity, minDisparity +
// numberOfDisparities) with a square window of `window`; nothing allocated.
inline stStereoBMPara LiveStereoBMPara(int minDisparity, int numberOfDisparities, int window = 13) {
  stStereoBMPara p{};
  p.preFilterType = 1;
  p.preFilterSize = 9;
  p.preFilterCap = 12;
  p.textureThreshold = 10;
  p.uniquenessRatio = 15;
  p.minDisparity = minDisparity;
  p.numberOfDisparities = numberOfDisparities;
  p.SADWindowSize = window;
  return p;
}

}  // namespace ryxtest
