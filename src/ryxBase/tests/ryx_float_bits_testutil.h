// A float's bit pattern and back, for bit-exact comparisons (NaN payloads
// and the sign of zero included).
#pragma once

#include <cstdint>
#include <cstring>

namespace floatbits {

inline uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline float FromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

}  // namespace floatbits
