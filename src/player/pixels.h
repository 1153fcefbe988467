// Window geometry from the page's numbers: a coordinate as a 32-bit integer.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

namespace qm {

// v cut to the 32-bit range; not a number gives 0.
inline std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (v <= lo) return std::numeric_limits<std::int32_t>::min();
  if (v >= hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace qm
