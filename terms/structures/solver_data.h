// The number an LP or equation-system term hands its solver for an operand.
#pragma once

#include <limits>

#include "core/term.h"

namespace Tarvik_Impl {

// An undefined value is NaN, so that a solve over it fails as a solve over
// any other non-finite datum does, instead of using a number it does not have.
inline double solverDatum(const Term* operand) {
  const DataStructures::Value& v = operand->current;
  return v.undefined == 1 ? std::numeric_limits<double>::quiet_NaN() : v.toDouble();
}

}  // namespace Tarvik_Impl
