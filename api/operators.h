// The Term operators, one row each in registration order: the operator, how
// its term is built (a sum or product collection, or a Binary term) and the
// code handed to the builder. Each operator comes in the nine operand forms
// (operand_forms.h); the handle classes declare them and operators.cpp
// defines them.
#pragma once

#define TARVIK_OPERATORS(ROW)                                    \
  ROW(+, SumBuilder, 0)                                          \
  ROW(-, BinaryBuilder, Tarvik_Impl::Binary::Difference)         \
  ROW(*, ProductBuilder, 1)                                      \
  ROW(/, BinaryBuilder, Tarvik_Impl::Binary::Quotient)           \
  ROW(%, BinaryBuilder, Tarvik_Impl::Binary::Remainder)          \
  ROW(^, BinaryBuilder, Tarvik_Impl::Binary::Power)              \
  ROW(<=, BinaryBuilder, Tarvik_Impl::Binary::LessEqual)         \
  ROW(<, BinaryBuilder, Tarvik_Impl::Binary::Less)               \
  ROW(>=, BinaryBuilder, Tarvik_Impl::Binary::GreaterEqual)      \
  ROW(>, BinaryBuilder, Tarvik_Impl::Binary::Greater)            \
  ROW(==, BinaryBuilder, Tarvik_Impl::Binary::Equal)             \
  ROW(!=, BinaryBuilder, Tarvik_Impl::Binary::NotEqual)
