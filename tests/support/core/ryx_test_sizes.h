// The five depth sizes the engine works at, in the order of its size table.
#pragma once

namespace ryxtest {

struct DepthSize {
  int w, h;
};

constexpr DepthSize kDepthSizes[5] = {{360, 270}, {432, 200}, {420, 236}, {272, 272}, {480, 204}};

}  // namespace ryxtest
