// The environment's mathematical functions and if-then-else.
#include "api/functions.h"

#include "api/handles.h"
#include "api/messages.h"
#include "api/operand.h"
#include "core/binary.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/unary.h"
#include "terms/indexing/if_term.h"

namespace Tarvik {

using Tarvik_Impl::TermWrapper;

namespace {

// The operand's wrapper; a term of another environment is refused with the
// family's own text.
TermWrapper* operandOf(const Term& term, int environmentId, const char* where, const char* foreign) {
  // wrapper runs before the environment check, so an empty handle raises with the where text
  // rather than the family's foreign text.
  TermWrapper* wrapper = term.wrapper(where);
  if (term.environmentId() != environmentId) messages::fail(foreign);
  return wrapper;
}

}  // namespace

Term Env::unaryFunction(int code, const Term& term, const char* where) {
  // impl is called only for its check; its result is not needed.
  impl(where);
  return Term(Tarvik_Impl::unaryOp(code, operandOf(term, environmentId_, where, messages::unaryOnForeignTerm)));
}

Term Env::binaryFunction(int code, const Operand& a, const Operand& b, const char* where) {
  impl(where);
  TermWrapper* left =
      a.term != nullptr ? operandOf(*a.term, environmentId_, where, messages::binaryOnForeignTerms) : nullptr;
  TermWrapper* right =
      b.term != nullptr ? operandOf(*b.term, environmentId_, where, messages::binaryOnForeignTerms) : nullptr;
  // A constant on the left takes the const-left form. Otherwise, a constant on the right takes the
  // const-right form, and two terms take the plain form.
  if (left == nullptr) return Term(Tarvik_Impl::binaryOpConstLeft(code, a.constant, right));
  if (right == nullptr) return Term(Tarvik_Impl::binaryOpConstRight(code, left, b.constant));
  return Term(Tarvik_Impl::binaryOp(code, left, right));
}

Term Env::ifThenElse(const Term& condition, const Operand& then, const Operand& otherwise) {
  const char* where = "Env::if_";
  Tarvik_Impl::Env& e = impl(where);
  // Every term is checked before a constant branch is made.
  TermWrapper* c = operandOf(condition, environmentId_, where, messages::ifOnForeignTerms);
  TermWrapper* t =
      then.term != nullptr ? operandOf(*then.term, environmentId_, where, messages::ifOnForeignTerms) : nullptr;
  TermWrapper* o = otherwise.term != nullptr
                       ? operandOf(*otherwise.term, environmentId_, where, messages::ifOnForeignTerms)
                       : nullptr;
  // The constant branches are made only after all three terms have passed their checks.
  if (t == nullptr) t = Tarvik_Impl::makeConstant(&e, then.constant);
  if (o == nullptr) o = Tarvik_Impl::makeConstant(&e, otherwise.constant);
  return Term(Tarvik_Impl::makeIf(&e, c, t, o));
}

#define TARVIK_DEFINE_UNARY_FUNCTION_(name, code) \
  Term Env::name(const Term& term) { return unaryFunction(code, term, "Env::" #name); }
// Each binary row expands through its own FORMS macro into one definition per operand form, with
// "Env::" plus its name as the where text.
#define TARVIK_DEFINE_BINARY_FORM_(Left, Right, name, code) \
  Term Env::name(Left a, Right b) { return binaryFunction(code, a, b, "Env::" #name); }
// The first and second row arguments are not used here.
#define TARVIK_DEFINE_BINARY_FUNCTION_(name, code, FORMS, first, second) FORMS(TARVIK_DEFINE_BINARY_FORM_, name, code)
// Each if form is defined as a forward to ifThenElse. The third macro argument is unused, and ~
// fills it.
#define TARVIK_DEFINE_IF_FORM_(Then, Otherwise, unused) \
  Term Env::if_(const Term& condition, Then then, Otherwise otherwise) { return ifThenElse(condition, then, otherwise); }
TARVIK_UNARY_FUNCTIONS(TARVIK_DEFINE_UNARY_FUNCTION_)
TARVIK_BINARY_FUNCTIONS(TARVIK_DEFINE_BINARY_FUNCTION_)
TARVIK_IF_FORMS(TARVIK_DEFINE_IF_FORM_, ~)
#undef TARVIK_DEFINE_IF_FORM_
#undef TARVIK_DEFINE_BINARY_FUNCTION_
#undef TARVIK_DEFINE_BINARY_FORM_
#undef TARVIK_DEFINE_UNARY_FUNCTION_

}  // namespace Tarvik
