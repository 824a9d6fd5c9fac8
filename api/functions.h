// The environment's mathematical functions and if-then-else, one row each in
// registration order. The handle class declares them, functions.cpp defines
// them and the Python binding registers them from these tables.
#pragma once

#include "api/operand_forms.h"

// One-operand functions: the method and the function code of its term.
#define TARVIK_UNARY_FUNCTIONS(ROW)                \
  ROW(abs, Tarvik_Impl::Unary::Absolute)           \
  ROW(sqr, Tarvik_Impl::Unary::Square)             \
  ROW(sqrt, Tarvik_Impl::Unary::SquareRoot)        \
  ROW(norm_cdf, Tarvik_Impl::Unary::NormalCdf)     \
  ROW(probit, Tarvik_Impl::Unary::NormalQuantile)  \
  ROW(exp, Tarvik_Impl::Unary::Exp)                \
  ROW(log, Tarvik_Impl::Unary::Log)                \
  ROW(min_0, Tarvik_Impl::Unary::NegativePart)     \
  ROW(max_0, Tarvik_Impl::Unary::PositivePart)     \
  ROW(sin, Tarvik_Impl::Unary::Sine)               \
  ROW(cos, Tarvik_Impl::Unary::Cosine)             \
  ROW(ceil, Tarvik_Impl::Unary::Ceiling)           \
  ROW(floor, Tarvik_Impl::Unary::Floor)            \
  ROW(round, Tarvik_Impl::Unary::Round)            \
  ROW(trunc, Tarvik_Impl::Unary::Truncate)

// Two-operand functions: the method, the operation code of its Binary term,
// its list of forms (below) and the keyword names of its two operands
// (nullptr: positional only).
#define TARVIK_BINARY_FUNCTIONS(ROW)                                                                        \
  ROW(abs, Tarvik_Impl::Binary::AbsoluteDifference, TARVIK_ALL_FORMS, nullptr, nullptr)                   \
  ROW(eucl, Tarvik_Impl::Binary::SquaredDifference, TARVIK_NO_LONG_RIGHT_FORMS, nullptr, nullptr)          \
  ROW(power_round_exp, Tarvik_Impl::Binary::RoundedPower, TARVIK_LEFT_CONSTANT_FORMS, "base", "exponent")  \
  ROW(power, Tarvik_Impl::Binary::Power, TARVIK_NO_LONG_RIGHT_FORMS, "base", "exponent")                   \
  ROW(round_mod, Tarvik_Impl::Binary::RoundedRemainder, TARVIK_NO_LONG_RIGHT_FORMS, "target", "modulus")   \
  ROW(round_div, Tarvik_Impl::Binary::RoundedIntegerQuotient, TARVIK_NO_LONG_RIGHT_FORMS, "target", "divisor") \
  ROW(div, Tarvik_Impl::Binary::IntegerQuotient, TARVIK_NO_LONG_RIGHT_FORMS, "target", "divisor")

// The lists of forms, FORM(Left, Right, extra...) once per form in
// registration order: two terms, the number on the right, the number on the
// left. Most functions take no long on the right; the rounded power takes no
// number on the right and lists its two-term form last.
#define TARVIK_LEFT_NUMBER_FORM_(Number, FORM, ...) FORM(Number, const Term&, __VA_ARGS__)
#define TARVIK_RIGHT_NUMBER_FORM_(Number, FORM, ...) FORM(const Term&, Number, __VA_ARGS__)
#define TARVIK_ALL_FORMS(FORM, ...)                                       \
  FORM(const Term&, const Term&, __VA_ARGS__)                             \
  TARVIK_NUMBER_TYPES(TARVIK_RIGHT_NUMBER_FORM_, FORM, __VA_ARGS__)       \
  TARVIK_NUMBER_TYPES(TARVIK_LEFT_NUMBER_FORM_, FORM, __VA_ARGS__)
#define TARVIK_NO_LONG_RIGHT_FORMS(FORM, ...)                                                        \
  FORM(const Term&, const Term&, __VA_ARGS__)                                                        \
  FORM(const Term&, int, __VA_ARGS__) FORM(const Term&, double, __VA_ARGS__) FORM(const Term&, float, __VA_ARGS__) \
  TARVIK_NUMBER_TYPES(TARVIK_LEFT_NUMBER_FORM_, FORM, __VA_ARGS__)
#define TARVIK_LEFT_CONSTANT_FORMS(FORM, ...)                       \
  TARVIK_NUMBER_TYPES(TARVIK_LEFT_NUMBER_FORM_, FORM, __VA_ARGS__)  \
  FORM(const Term&, const Term&, __VA_ARGS__)

// The forms of if_ after the condition, BRANCHES(Then, Otherwise, extra...)
// once per pair: a term as then, the other a term or a constant; a constant
// then with a term as otherwise; then the pairs of two constants, whose kinds
// run long, double, int, float, bool.
#define TARVIK_BRANCH_CONSTANTS_(X, ...) \
  X(long, __VA_ARGS__) X(int, __VA_ARGS__) X(double, __VA_ARGS__) X(float, __VA_ARGS__) X(bool, __VA_ARGS__)
#define TARVIK_CONSTANT_PAIR_KINDS_(X, ...) \
  X(long, __VA_ARGS__) X(double, __VA_ARGS__) X(int, __VA_ARGS__) X(float, __VA_ARGS__) X(bool, __VA_ARGS__)
// The same list again: a macro does not expand inside its own expansion.
#define TARVIK_CONSTANT_PAIR_KINDS_INNER_(X, ...) \
  X(long, __VA_ARGS__) X(double, __VA_ARGS__) X(int, __VA_ARGS__) X(float, __VA_ARGS__) X(bool, __VA_ARGS__)
#define TARVIK_TERM_THEN_(Otherwise, BRANCHES, ...) BRANCHES(const Term&, Otherwise, __VA_ARGS__)
#define TARVIK_TERM_OTHERWISE_(Then, BRANCHES, ...) BRANCHES(Then, const Term&, __VA_ARGS__)
#define TARVIK_CONSTANT_OTHERWISE_(Otherwise, Then, BRANCHES, ...) BRANCHES(Then, Otherwise, __VA_ARGS__)
#define TARVIK_CONSTANT_THEN_(Then, BRANCHES, ...) \
  TARVIK_CONSTANT_PAIR_KINDS_INNER_(TARVIK_CONSTANT_OTHERWISE_, Then, BRANCHES, __VA_ARGS__)
#define TARVIK_IF_FORMS(BRANCHES, ...)                                   \
  BRANCHES(const Term&, const Term&, __VA_ARGS__)                        \
  TARVIK_BRANCH_CONSTANTS_(TARVIK_TERM_THEN_, BRANCHES, __VA_ARGS__)     \
  TARVIK_BRANCH_CONSTANTS_(TARVIK_TERM_OTHERWISE_, BRANCHES, __VA_ARGS__) \
  TARVIK_CONSTANT_PAIR_KINDS_(TARVIK_CONSTANT_THEN_, BRANCHES, __VA_ARGS__)
