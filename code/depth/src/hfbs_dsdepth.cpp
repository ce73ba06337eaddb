// The dense-pass entry on a depth object's three solver slots. The preview
// does not call it.
#include "hfbs.h"
#include "ryx_dualcam_depth.h"

int RYX_DualCamera_DsDepth(void* depthObject, void*, void*, KImage& guide, KImage& target, KImage& out,
                           KImage& confidence, int a, int b, int c, int* stop) {
  if (!depthObject) return 1;
  return RYX_DualCamera_DsDepth_slots(static_cast<StruDualcamDepth*>(depthObject)->pHFBS, guide, target, out,
                                      confidence, a, b, c, stop);
}
