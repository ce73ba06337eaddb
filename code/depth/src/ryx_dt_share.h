// Work images of the domain-transform filter. The temporal solver embeds one
// set and lends it to the output filter, so the images are kept between calls.
#pragma once

#include "ryx_export.h"
#include "ryx_image.h"

struct StruDtData {
  KImage imgHorzCoord;  // w x h: horizontal derivative, then its running sum
  KImage imgVertDiff;   // w x h: vertical derivative
  KImage imgVertCoord;  // h x w: running sum of the vertical derivative, by column
  KImage imgTrans;      // h x w: horizontal pass result, transposed
};

// 1 for null; else clears the planes and sizes of the four images and returns 0.
RYX_EXPORT int initStruDtData(StruDtData* dt);
// 1 for null; else releases every image that has a plane and returns 0.
RYX_EXPORT int freeStruDtData(StruMemPool* pool, StruDtData* dt);
