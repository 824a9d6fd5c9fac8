// The Term operators and the Term members that read a term or negate it.
#include <string>
#include <vector>

#include "api/handles.h"
#include "api/messages.h"
#include "core/codes.h"
#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/scenarios.h"
#include "core/unary.h"

namespace Tarvik {

namespace {

using DataStructures::Value;
using Tarvik_Impl::TermWrapper;

// Sums and products are collections; every other operator is a Binary term.
enum Builder { SumBuilder, ProductBuilder, BinaryBuilder };

// Pairs an operator with the builder that makes its term, the code handed to that builder, and the
// name passed to wrapper() for each operand.
struct OperatorKind {
  Builder builder;
  // For Binary kinds this is the Binary operation; for sums and products it is 0 or 1, and it
  // reaches only sumProdConstRight and sumProdConstLeft, because the form with two terms picks
  // wrapperPlus or wrapperTimes by builder alone.
  int code;
  const char* where;
};

constexpr OperatorKind plusOp{SumBuilder, 0, "Term::operator+"};
constexpr OperatorKind timesOp{ProductBuilder, 1, "Term::operator*"};
constexpr OperatorKind minusOp{BinaryBuilder, Tarvik_Impl::Binary::Difference, "Term::operator-"};
constexpr OperatorKind divideOp{BinaryBuilder, Tarvik_Impl::Binary::Quotient, "Term::operator/"};
constexpr OperatorKind moduloOp{BinaryBuilder, Tarvik_Impl::Binary::Remainder, "Term::operator%"};
// In C++, ^ binds more loosely than + and the comparisons, so x ^ 2 + 1 builds x ^ (2 + 1);
// callers need parentheses to get (x ^ 2) + 1.
constexpr OperatorKind powerOp{BinaryBuilder, Tarvik_Impl::Binary::Power, "Term::operator^"};
// The comparisons, == and != included, return a new Term rather than a bool, so they cannot test
// whether two handles are the same.
constexpr OperatorKind lessOp{BinaryBuilder, Tarvik_Impl::Binary::Less, "Term::operator<"};
constexpr OperatorKind lessEqualOp{BinaryBuilder, Tarvik_Impl::Binary::LessEqual, "Term::operator<="};
constexpr OperatorKind greaterOp{BinaryBuilder, Tarvik_Impl::Binary::Greater, "Term::operator>"};
constexpr OperatorKind greaterEqualOp{BinaryBuilder, Tarvik_Impl::Binary::GreaterEqual, "Term::operator>="};
constexpr OperatorKind equalOp{BinaryBuilder, Tarvik_Impl::Binary::Equal, "Term::operator=="};
constexpr OperatorKind notEqualOp{BinaryBuilder, Tarvik_Impl::Binary::NotEqual, "Term::operator!="};

// Both operands become wrappers, left first and then right, before any term is built.
Term build(const OperatorKind& k, const Term& a, const Term& b) {
  TermWrapper* left = a.wrapper(k.where);
  TermWrapper* right = b.wrapper(k.where);
  switch (k.builder) {
    case SumBuilder:
      return Term(Tarvik_Impl::wrapperPlus(left, right));
    case ProductBuilder:
      return Term(Tarvik_Impl::wrapperTimes(left, right));
    // Every BinaryBuilder kind lands here, and k.code picks the operation.
    default:
      return Term(Tarvik_Impl::binaryOp(k.code, left, right));
  }
}

// A number stays a Value and goes to a ConstRight builder instead of first becoming a constant
// term; sums and products share sumProdConstRight and pass it k.code.
Term build(const OperatorKind& k, const Term& a, const Value& c) {
  TermWrapper* left = a.wrapper(k.where);
  if (k.builder == BinaryBuilder) return Term(Tarvik_Impl::binaryOpConstRight(k.code, left, c));
  return Term(Tarvik_Impl::sumProdConstRight(k.code, left, c));
}

// There is a separate ConstLeft path because -, /, %, ^ and the comparisons depend on operand
// order: 2 - x becomes binaryOpConstLeft(Difference, 2, x), not x - 2.
Term build(const OperatorKind& k, const Value& c, const Term& b) {
  TermWrapper* right = b.wrapper(k.where);
  if (k.builder == BinaryBuilder) return Term(Tarvik_Impl::binaryOpConstLeft(k.code, c, right));
  return Term(Tarvik_Impl::sumProdConstLeft(k.code, c, right));
}

// Narrow numbers widen first: both forms build the same term.
Value number(long c) { return Value(c); }
Value number(int c) { return Value(static_cast<long>(c)); }
Value number(double c) { return Value(c); }
// A float widens to the double nearest to it, not to the decimal the caller wrote: 0.1f arrives as
// about 0.10000000149.
Value number(float c) { return Value(static_cast<double>(c)); }

}  // namespace

// Each operator gets nine overloads. With only long and double forms, an int argument would be
// ambiguous, because int to long and int to double are both conversions of equal rank.
#define TARVIK_OPERATOR_FORMS(op, kind)                                                   \
  Term operator op(const Term& a, const Term& b) { return build(kind, a, b); }           \
  Term operator op(const Term& a, long b) { return build(kind, a, number(b)); }          \
  Term operator op(long a, const Term& b) { return build(kind, number(a), b); }          \
  Term operator op(const Term& a, int b) { return build(kind, a, number(b)); }           \
  Term operator op(int a, const Term& b) { return build(kind, number(a), b); }           \
  Term operator op(const Term& a, double b) { return build(kind, a, number(b)); }        \
  Term operator op(double a, const Term& b) { return build(kind, number(a), b); }        \
  Term operator op(const Term& a, float b) { return build(kind, a, number(b)); }         \
  Term operator op(float a, const Term& b) { return build(kind, number(a), b); }

TARVIK_OPERATOR_FORMS(+, plusOp)
TARVIK_OPERATOR_FORMS(*, timesOp)
TARVIK_OPERATOR_FORMS(-, minusOp)
TARVIK_OPERATOR_FORMS(/, divideOp)
TARVIK_OPERATOR_FORMS(%, moduloOp)
TARVIK_OPERATOR_FORMS(^, powerOp)
TARVIK_OPERATOR_FORMS(<, lessOp)
TARVIK_OPERATOR_FORMS(<=, lessEqualOp)
TARVIK_OPERATOR_FORMS(>, greaterOp)
TARVIK_OPERATOR_FORMS(>=, greaterEqualOp)
TARVIK_OPERATOR_FORMS(==, equalOp)
TARVIK_OPERATOR_FORMS(!=, notEqualOp)
#undef TARVIK_OPERATOR_FORMS

// ---- Unary members ----

Term Term::not_() const { return Term(Tarvik_Impl::unaryOp(Tarvik_Impl::Unary::Not, wrapper("Term::not_"))); }

// Unary minus builds a Negation term of its own instead of 0 - x.
Term Term::operator-() const {
  return Term(Tarvik_Impl::unaryOp(Tarvik_Impl::Unary::Negation, wrapper("Term::operator-")));
}

// ---- Queries ----

double Term::get_value() const {
  // Only the stored current value is read; nothing here evaluates the model first.
  const Tarvik_Impl::Term* t = wrapper("Term::get_value")->term;
  // This check comes first, so a stochastic term reports the distribution message even when its
  // value is also undefined.
  if (!t->deterministic) messages::fail(messages::singleValueOfDistribution);
  if (t->current.undefined == 1) messages::fail(messages::undefinedValue);
  return t->current.toDouble();
}

// Cached stores are reused. A new evaluation runs only when the term has no store yet or the
// environment's upToDate flag is false.
std::vector<double> Term::get_values() const {
  TermWrapper* w = wrapper("Term::get_values");
  Tarvik_Impl::Term* t = w->term;
  if (t->deterministic) messages::fail(messages::distributionOfDeterministic);
  Tarvik_Impl::Env& e = *t->env;
  auto found = e.storeIndex.find(t);
  bool evaluate = found == e.storeIndex.end() || !e.upToDate;
  if (found == e.storeIndex.end()) {
    // The aggregate gives the term its store and the level above it that
    // the complete evaluation fills the store from; its value is not read.
    e.aggregateScenarios(w, Tarvik::Min);
    // The lookup is repeated because aggregateScenarios is what adds the term's entry to
    // storeIndex.
    found = e.storeIndex.find(t);
    evaluate = true;
  }
  if (evaluate) {
    e.prepare();
    // Scenarios are resampled only with twin set and an active scenario set that holds none.
    if (e.twin && e.activeScenarios != nullptr && e.activeScenarios->count() == 0) e.resampleScenarios();
    e.propagateScenarios(false);
    // The flag is shared by the whole environment, so a later call for any term that already has a
    // store skips evaluation.
    e.upToDate = true;
  }
  const Tarvik_Impl::StochasticStore& store = e.stores[static_cast<std::size_t>(found->second)];
  std::vector<double> values;
  values.reserve(store.values.size());
  // Each stored Value is converted to double, in store order.
  for (const Value& v : store.values) values.push_back(v.toDouble());
  return values;
}

// Only an undefined flag of exactly 1 counts as failure.
bool Term::status_ok() const { return wrapper("Term::status_ok")->term->current.undefined != 1; }

bool Term::is_deterministic() const { return wrapper("Term::is_deterministic")->term->deterministic; }

}  // namespace Tarvik
