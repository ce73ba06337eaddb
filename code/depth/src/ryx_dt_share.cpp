/*
 * Clears or releases the four work images lent to the domain-transform filter. initStruDtData must
 * come first on raw memory, since freeStruDtData decides by the plane pointers; on filled images
 * it would drop their planes unreleased.
 */
#include "ryx_dt_share.h"

#include "ryx_status.h"

namespace {
void Clear(KImage& im) {
  for (int i = 0; i < 4; ++i) im.data[i] = nullptr;
  im.width = 0;
  im.height = 0;
}
void Release(StruMemPool* pool, KImage& im) {
  if (im.data[0]) ryxImageFreeToPool(pool, &im);
}
}  // namespace

int initStruDtData(StruDtData* dt) {
  if (!dt) return kRyxFailed;
  Clear(dt->imgHorzCoord);
  Clear(dt->imgVertDiff);
  Clear(dt->imgVertCoord);
  Clear(dt->imgTrans);
  return kRyxOk;
}

int freeStruDtData(StruMemPool* pool, StruDtData* dt) {
  if (!dt) return kRyxFailed;
  Release(pool, dt->imgHorzCoord);
  Release(pool, dt->imgVertDiff);
  Release(pool, dt->imgVertCoord);
  Release(pool, dt->imgTrans);
  return kRyxOk;
}
