// Builders of wrapped collection terms (sums, products, minima) and of the
// constants that aggregates over no terms take. In a stochastic environment
// each builder also builds the collection's copies in the twin, one when every
// operand is deterministic, otherwise one per active scenario.
//
// Every builder checks its arguments before it creates anything: a refused
// call throws std::runtime_error and leaves the environment as it was.
#pragma once

#include <vector>

#include "core/term_wrapper.h"
#include "core/value.h"

namespace Tarvik_Impl {

class Env;

// A Sum, Prod or MinTerm of env over the wrappers' terms, in list order (an
// empty list gives the empty collection). Refuses wrappers without a term or
// of another environment, and wrappers whose copies cannot serve every
// scenario of the window (internal error 501, after the line "i <> count").
TermWrapper* makeSum(Env* env, const std::vector<TermWrapper*>& wrappers);
TermWrapper* makeProduct(Env* env, const std::vector<TermWrapper*>& wrappers);
TermWrapper* makeMin(Env* env, const std::vector<TermWrapper*>& wrappers);

// left + right and left * right as a two-operand Sum or Prod, left first.
// An operand without a term gives a wrapper without a term.
TermWrapper* wrapperPlus(TermWrapper* left, TermWrapper* right);
TermWrapper* wrapperTimes(TermWrapper* left, TermWrapper* right);

// Code 1 builds a product, every other code a sum.
TermWrapper* sumProdOfWrappers(int code, TermWrapper* left, TermWrapper* right);
// The same with a constant on one side (a constant wrapper of its own, with
// one copy in the twin).
TermWrapper* sumProdConstRight(int code, TermWrapper* left, const DataStructures::Value& right);
TermWrapper* sumProdConstLeft(int code, const DataStructures::Value& left, TermWrapper* right);

// Refuses (std::runtime_error) a wrapper without a term or of another
// environment than env.
void requireOperandsOf(const Env* env, const std::vector<TermWrapper*>& wrappers);
// Copy i of every wrapper exists for i < copies (a single copy serves every
// scenario); otherwise internal error 501 for the first failure a build would
// meet, in scenario order and then list order.
void requireCopies(const std::vector<TermWrapper*>& wrappers, int copies);

// The wrapped constant of an aggregate over no terms, by aggregator code
// 0..16; any other code throws internal error 130.
TermWrapper* emptyAggregateTerm(Env* env, int code);

}  // namespace Tarvik_Impl
