// The Term operators and the Term members that read a term or negate it.
#include "api/operators.h"

#include <string>
#include <vector>

#include "api/handles.h"
#include "api/messages.h"
#include "api/operand.h"
#include "core/codes.h"
#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/scenarios.h"
#include "core/unary.h"
#include "terms/aggregates/scenario_statistic.h"

namespace Tarvik {

namespace {

using DataStructures::Value;
using Tarvik_Impl::TermWrapper;

// Sums and products are collections; every other operator is a Binary term.
enum Builder { SumBuilder, ProductBuilder, BinaryBuilder };

// `where` names the operator in messages.
Term build(Builder builder, int code, const char* where, const Operand& a, const Operand& b) {
  TermWrapper* left = a.term != nullptr ? a.term->wrapper(where) : nullptr;
  TermWrapper* right = b.term != nullptr ? b.term->wrapper(where) : nullptr;
  if (left == nullptr) {
    if (builder == BinaryBuilder) return Term(Tarvik_Impl::binaryOpConstLeft(code, a.constant, right));
    return Term(Tarvik_Impl::sumProdConstLeft(code, a.constant, right));
  }
  if (right == nullptr) {
    if (builder == BinaryBuilder) return Term(Tarvik_Impl::binaryOpConstRight(code, left, b.constant));
    return Term(Tarvik_Impl::sumProdConstRight(code, left, b.constant));
  }
  switch (builder) {
    case SumBuilder:
      return Term(Tarvik_Impl::wrapperPlus(left, right));
    case ProductBuilder:
      return Term(Tarvik_Impl::wrapperTimes(left, right));
    default:
      return Term(Tarvik_Impl::binaryOp(code, left, right));
  }
}

}  // namespace

#define TARVIK_DEFINE_OPERATOR_FORM_(Left, Right, op, builder, code) \
  Term operator op(Left a, Right b) { return build(builder, code, "Term::operator" #op, a, b); }
#define TARVIK_DEFINE_OPERATOR_(op, builder, code) \
  TARVIK_OPERAND_FORMS(TARVIK_DEFINE_OPERATOR_FORM_, op, builder, code)
TARVIK_OPERATORS(TARVIK_DEFINE_OPERATOR_)
#undef TARVIK_DEFINE_OPERATOR_
#undef TARVIK_DEFINE_OPERATOR_FORM_

// ---- Unary members ----

Term Term::not_() const { return Term(Tarvik_Impl::unaryOp(Tarvik_Impl::Unary::Not, wrapper("Term::not_"))); }

Term Term::operator-() const {
  return Term(Tarvik_Impl::unaryOp(Tarvik_Impl::Unary::Negation, wrapper("Term::operator-")));
}

// ---- Queries ----

namespace {

// A store created since the last complete evaluation is filled before a
// value is read, unless the read comes from the user's code that an
// evaluation or a builder is running.
const Tarvik_Impl::Term* settled(const Tarvik_Impl::Term* t) {
  Tarvik_Impl::Env& e = *t->env;
  if (e.scenarios.storesPending && e.userCallDepth == 0) e.fillPendingStores();
  return t;
}

}  // namespace

double Term::get_value() const {
  const Tarvik_Impl::Term* t = settled(wrapper("Term::get_value")->term);
  if (!t->deterministic) messages::fail(messages::singleValueOfDistribution);
  if (t->current.undefined == 1) messages::fail(messages::undefinedValue);
  return t->current.toDouble();
}

std::vector<double> Term::get_values() const {
  TermWrapper* w = wrapper("Term::get_values");
  Tarvik_Impl::Term* t = w->term;
  if (t->deterministic) messages::fail(messages::distributionOfDeterministic);
  Tarvik_Impl::Env& e = *t->env;
  auto found = e.scenarios.storeIndex.find(t);
  bool evaluate = found == e.scenarios.storeIndex.end() || !e.upToDate;
  if (found == e.scenarios.storeIndex.end()) {
    // The aggregate gives the term its store and the level above it that
    // the complete evaluation fills the store from; its value is not read.
    Tarvik_Impl::aggregateScenarios(e, w, Tarvik::Max);
    found = e.scenarios.storeIndex.find(t);
    evaluate = true;
  }
  if (evaluate) {
    e.prepare();
    if (e.twin && e.scenarios.activeScenarios != nullptr && e.scenarios.activeScenarios->count() == 0)
      e.resampleScenarios();
    e.propagateScenarios(false);
    e.upToDate = true;
  }
  const Tarvik_Impl::StochasticStore& store = e.scenarios.stores[static_cast<std::size_t>(found->second)];
  std::vector<double> values;
  values.reserve(store.values.size());
  for (const Value& v : store.values) values.push_back(v.toDouble());
  return values;
}

bool Term::status_ok() const { return settled(wrapper("Term::status_ok")->term)->current.undefined != 1; }

bool Term::is_deterministic() const { return wrapper("Term::is_deterministic")->term->deterministic; }

}  // namespace Tarvik
