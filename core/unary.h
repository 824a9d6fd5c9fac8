// One-operand terms: negation, absolute value, logarithm, exponential, the
// parts and roundings, trigonometry, square and root, the logical ones and
// the standard normal distribution function and quantile.
#pragma once

#include "core/term.h"

namespace Tarvik_Impl {

class Unary : public CompositeTerm {
 public:
  // Function codes.
  enum Code : int {
    Negation = 0,
    Absolute = 1,
    Log = 2,
    Exp = 3,
    NegativePart = 4,
    PositivePart = 5,
    Ceiling = 6,
    Floor = 7,
    Round = 8,
    Truncate = 9,
    Sine = 10,
    Cosine = 11,
    Square = 12,
    SquareRoot = 13,
    Not = 14,
    ToBool = 15,
    NormalCdf = 16,
    NormalQuantile = 17,
  };

  int function;
  // The value of the last evaluation.
  DataStructures::Value result;

  // Evaluates once; the first value is not a change and nobody is notified.
  Unary(Env* environment, int code, Term* operand);

  // Always evaluates (it is only queued when the operand moved).
  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;

  // result := code applied to x; an unknown code leaves result alone.
  // Domain errors and non-finite real results are flagged undefined.
  static void compute(int code, const DataStructures::Value& x, DataStructures::Value& result) noexcept;
};

}  // namespace Tarvik_Impl
