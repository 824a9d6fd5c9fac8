/*
 * Keeps the sum of pairwise products of two operand lists current by storing each pair's product
 * and splitting the sum into three parts: an exact 128-bit integer part, a guarded real part, and
 * a count of undefined products. An update takes the old product of each changed pair out of the
 * sum and adds the new one. It falls back to a full pass when forced, after re-attachment, when
 * more than a third of the operands changed, when a product is not finite, or when the real sum
 * went stale. makeScalarProduct builds the main term and its twin copies.
 */
#include "terms/indexing/scalar_product.h"

#include <cmath>
#include <limits>

#include "core/env.h"

namespace Tarvik_Impl {

using DataStructures::Value;

// Operand i of the first list pairs with operand i + n of the second, n being half the operand
// count. The forced first update fills every product without notifying parents.
ScalarProduct::ScalarProduct(Env* environment, std::vector<Term*> operandList)
    : CompositeTerm(environment, std::move(operandList), Value(0L)),
      products_(operands.size() / 2, Value(0L)),
      handled_(operands.size() / 2, 0) {
  handledPairs_.reserve(products_.size());
  initValue(update(true));
}

Value ScalarProduct::productOf(int pair) const {
  Value p = operands[static_cast<std::size_t>(pair)]->current;
  p *= operands[static_cast<std::size_t>(pair) + products_.size()]->current;
  return p;
}

// Example: products 4, 2.5 and an undefined one leave integerSum_ 4, realSum_ 2.5, realCount_ 1
// and undefinedCount_ 1. When the last real product leaves, the guarded sum is emptied, dropping
// its leftover rounding error.
void ScalarProduct::account(const Value& product, int sign) {
  if (product.undefined == 1)
    undefinedCount_ += sign;
  else if (product.isDouble()) {
    if (sign > 0)
      realSum_.add(product.toDouble());
    else
      realSum_.subtract(product.toDouble());
    realCount_ += sign;
    if (realCount_ == 0) realSum_.empty();
  } else
    integerSum_ += sign * static_cast<__int128>(product.toLong());
}

// Any real product makes the total a double; otherwise the exact integer sum is a long when it
// fits and a double beyond. The defined products are summed even while the undefined flag is set.
Value ScalarProduct::total() const {
  Value sum(0L);
  if (realCount_ > 0)
    sum = Value(static_cast<double>(integerSum_) + realSum_.sum);
  else if (integerSum_ >= std::numeric_limits<long>::min() && integerSum_ <= std::numeric_limits<long>::max())
    sum = Value(static_cast<long>(integerSum_));
  else
    sum = Value(static_cast<double>(integerSum_));
  sum.undefined = undefinedCount_ > 0 ? 1 : 0;
  return sum;
}

void ScalarProduct::evaluateFully() {
  undefinedCount_ = 0;
  integerSum_ = 0;
  realSum_.empty();
  realCount_ = 0;
  for (int i = 0; i < pairCount(); ++i) {
    products_[static_cast<std::size_t>(i)] = productOf(i);
    account(products_[static_cast<std::size_t>(i)], 1);
  }
  realSum_.summedAfresh();
}

namespace {
bool finite(const Value& v) { return v.undefined == 1 || !v.isDouble() || std::isfinite(v.toDouble()); }
}  // namespace

bool ScalarProduct::evaluateChanges() {
  const std::size_t n = products_.size();
  bool finiteThroughout = true;
  for (const int p : changedPositions) {
    // A changed operand of the second list maps back to its pair: with n = 3 pairs, position 4 is
    // pair 1.
    const std::size_t i = static_cast<std::size_t>(p) < n ? static_cast<std::size_t>(p) : static_cast<std::size_t>(p) - n;
    // A pair changed in both lists, or listed twice, is handled once; its mark is cleared through
    // handledPairs_, so clearing costs only the pairs touched.
    if (handled_[i]) continue;
    handled_[i] = 1;
    handledPairs_.push_back(static_cast<int>(i));
    const Value product = productOf(static_cast<int>(i));
    // An infinity taken out of a running sum would leave NaN behind.
    if (!finite(product) || !finite(products_[i])) finiteThroughout = false;
    // After a non-finite product the running sums are left alone, but products_ is still kept
    // current; the caller then evaluates in full.
    if (finiteThroughout) {
      account(products_[i], -1);
      account(product, 1);
    }
    products_[i] = product;
  }
  for (const int i : handledPairs_) handled_[static_cast<std::size_t>(i)] = 0;
  handledPairs_.clear();
  return finiteThroughout;
}

Value ScalarProduct::update(bool force) {
  const bool reattached = refreshState == RefreshState::reattached;
  if (reattached) refreshState = RefreshState::normal;
  // The checks short-circuit. With more than a third of the operands changed (three of eight, for
  // four pairs) the pairwise pass is skipped. stale() is asked only after the changes went into
  // the real sum.
  if (force || reattached || changedPositions.size() > operands.size() / 3 || !evaluateChanges() || realSum_.stale())
    evaluateFully();
  changedPositions.clear();
  storeValue(total());
  if (!force) notifyChange();
  return current;
}

// A forced update does not notify, so the parents are told here.
Value ScalarProduct::recompute() {
  update(true);
  notifyChange();
  return current;
}

TermWrapper* makeScalarProduct(Env* env, const std::vector<TermWrapper*>& first,
                               const std::vector<TermWrapper*>& second) {
  std::vector<TermWrapper*> all(first);
  all.insert(all.end(), second.begin(), second.end());
  std::vector<Term*> terms;
  terms.reserve(all.size());
  for (const TermWrapper* w : all) terms.push_back(w->term);
  Env* twin = env->twin.get();
  std::size_t copies = 0;
  std::vector<std::vector<Term*>> copyOperands;
  if (twin != nullptr) {
    // Every operand must give this many scenario terms, and all are taken before any term is
    // built, so a refusal leaves nothing half made.
    copies = allDeterministic(all) ? 1 : static_cast<std::size_t>(env->scenarios.windowSize);
    // Every copy's operands are taken before anything is built.
    copyOperands.resize(copies);
    for (std::size_t s = 0; s < copies; ++s) {
      copyOperands[s].reserve(all.size());
      for (const TermWrapper* w : all) copyOperands[s].push_back(w->scenarioTerm(static_cast<unsigned>(s)));
    }
  }
  auto* wrapper = new TermWrapper(env);
  wrapper->term = new ScalarProduct(env, std::move(terms));
  if (twin == nullptr) return wrapper;
  for (auto& operandsOfCopy : copyOperands) wrapper->scenarioTerms.push_back(new ScalarProduct(twin, std::move(operandsOfCopy)));
  env->registerWrapper(wrapper);
  return wrapper;
}

}  // namespace Tarvik_Impl
