// The operand of every operand form (operand_forms.h): a term, or a number
// that becomes a constant term on its side. Narrow numbers widen first, so
// the int and float forms build the same terms as the long and double forms.
#pragma once

#include "api/handles.h"
#include "core/value.h"

namespace Tarvik {

struct Operand {
  const Term* term;
  DataStructures::Value constant;

  Operand(const Term& t) : term(&t) {}  // NOLINT: every form converts implicitly
  Operand(long c) : term(nullptr), constant(c) {}
  Operand(int c) : term(nullptr), constant(static_cast<long>(c)) {}
  Operand(double c) : term(nullptr), constant(c) {}
  Operand(float c) : term(nullptr), constant(static_cast<double>(c)) {}
  // Only the branches of if_ take a Boolean constant.
  Operand(bool c) : term(nullptr), constant(c) {}
};

}  // namespace Tarvik
