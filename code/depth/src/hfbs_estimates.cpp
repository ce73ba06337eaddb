// The vector unit's reciprocal and reciprocal-square-root estimates and their
// Newton-Raphson steps for the float bistochastisation passes: the base's
// emulation (_C) and instructions (_NEON) under the solver's own names.
#include "hfbs.h"
#include "ryx_recip_estimate.h"

namespace ryxhfbs {

float recipEstimate_C(float x) { return ryxRecipEstimate_C(x); }
float rsqrtEstimate_C(float x) { return ryxRsqrtEstimate_C(x); }
float recipStep_C(float a, float b) { return ryxRecipStep_C(a, b); }
float rsqrtStep_C(float a, float b) { return ryxRsqrtStep_C(a, b); }

#if defined(RYX_NEON)
float recipEstimate_NEON(float x) { return ryxRecipEstimate_NEON(x); }
float rsqrtEstimate_NEON(float x) { return ryxRsqrtEstimate_NEON(x); }
float recipStep_NEON(float a, float b) { return ryxRecipStep_NEON(a, b); }
float rsqrtStep_NEON(float a, float b) { return ryxRsqrtStep_NEON(a, b); }
#endif

float recipEstimate(float x) { return RYX_TWIN(ryxRecipEstimate)(x); }
float rsqrtEstimate(float x) { return RYX_TWIN(ryxRsqrtEstimate)(x); }
float recipStep(float a, float b) { return RYX_TWIN(ryxRecipStep)(a, b); }
float rsqrtStep(float a, float b) { return RYX_TWIN(ryxRsqrtStep)(a, b); }

}  // namespace ryxhfbs
