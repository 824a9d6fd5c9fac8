/*
 * Builds the wrapped terms for sums, products and minima, their two-operand and constant forms,
 * and the constants that stand in for empty aggregates. Each builder checks its operands and
 * creates the main term in env. When env has a twin, it also creates scenario copies in the twin
 * and registers the result wrapper with env. makeCollection takes its copy count from operand
 * determinism and the scenario window, while makePair follows the pairing code that
 * TermWrapper::pairScenarios returns. Constant forms wrap the value in a ConstantData and pass it
 * to the two-operand builder, which alone registers the result.
 */
#include "core/collection_builders.h"

#include <stdexcept>

#include "core/codes.h"
#include "core/collections.h"
#include "core/env.h"
#include "core/messages.h"

namespace Tarvik_Impl {

using DataStructures::Value;

// Every wrapper holds a term of env.
void requireOperandsOf(const Env* env, const std::vector<TermWrapper*>& wrappers) {
  // The environment is checked first, so a null env throws even for an empty wrapper list.
  if (env == nullptr) throw std::invalid_argument("A collection needs an environment.");
  for (const TermWrapper* w : wrappers) {
    if (w == nullptr || w->term == nullptr) throw std::runtime_error(messages::emptyTerm);
    if (w->term->env != env) throw std::runtime_error(messages::differentEnvironments);
  }
}

// Copy i of every wrapper exists for i < copies (a single copy serves every
// scenario). Otherwise reports the first failure the build would meet, in
// scenario order and then list order.
void requireCopies(const std::vector<TermWrapper*>& wrappers, int copies) {
  // failing starts at copies and drops to the smallest copy count below it, ignoring single-copy
  // wrappers; e.g. copies 5 with wrappers holding 1, 3 and 4 copies gives failing 3, the first
  // scenario index no wrapper can serve.
  std::size_t failing = static_cast<std::size_t>(copies);
  for (const TermWrapper* w : wrappers) {
    const std::size_t n = w->scenarioTerms.size();
    if (n != 1 && n < failing) failing = n;
  }
  if (failing == static_cast<std::size_t>(copies)) return;
  scenarioCopyMissing(failing, failing);
}

namespace {

template <class C>
TermWrapper* makeCollection(Env* env, const std::vector<TermWrapper*>& wrappers) {
  requireOperandsOf(env, wrappers);
  Env* twin = env->twin.get();
  int copies = 0;
  if (twin != nullptr) {
    // All-deterministic operands need one shared copy; otherwise one per scenario in the window,
    // and a window of 0 builds no copies and skips the check.
    copies = allDeterministic(wrappers) ? 1 : env->scenarios.windowSize;
    if (copies > 0) requireCopies(wrappers, copies);
  }

  std::vector<Term*> operands;
  operands.reserve(wrappers.size());
  for (const TermWrapper* w : wrappers) operands.push_back(w->term);
  Term* term = new C(env, operands);
  std::vector<Term*> scenarioCopies;
  for (int i = 0; i < copies; ++i) {
    // The operands vector is reused: every slot is overwritten with copy i before each twin term
    // is built.
    for (std::size_t k = 0; k < wrappers.size(); ++k) operands[k] = wrappers[k]->scenarioTerm(static_cast<unsigned>(i));
    scenarioCopies.push_back(new C(twin, operands));
  }

  auto* result = new TermWrapper(env);
  result->term = term;
  result->scenarioTerms = std::move(scenarioCopies);
  // Only stochastic environments register the wrapper.
  if (twin != nullptr) env->registerWrapper(result);
  return result;
}

template <class C>
TermWrapper* makePair(TermWrapper* left, TermWrapper* right) {
  if (left == nullptr || right == nullptr) throw std::invalid_argument("An operator needs two operand wrappers.");
  Env* env = nullptr;
  Env* twin = nullptr;
  // The switch below reads the pairing code as: 1 pairs two single copies, 2 pairs each left copy
  // with the one right copy, 3 the reverse, and 4 pairs copies index by index.
  const int pairing = TermWrapper::pairScenarios(left, right, env, twin);
  // Pairing -1 yields a wrapper with no term, in left's environment if it has one, else right's.
  if (pairing == -1) return new TermWrapper(left->env != nullptr ? left->env : right->env);
  if (env == nullptr) throw std::invalid_argument("An operator needs operands that belong to an environment.");

  Term* term = new C(env, {left->term, right->term});
  std::vector<Term*> scenarioCopies;
  const std::vector<Term*>& a = left->scenarioTerms;
  const std::vector<Term*>& b = right->scenarioTerms;
  switch (pairing) {
    case 1:
      scenarioCopies.push_back(new C(twin, {a[0], b[0]}));
      break;
    case 2:
      for (Term* copy : a) scenarioCopies.push_back(new C(twin, {copy, b[0]}));
      break;
    case 3:
      for (Term* copy : b) scenarioCopies.push_back(new C(twin, {a[0], copy}));
      break;
    case 4:
      // The left list's length sets how many copies are built.
      for (std::size_t i = 0; i < a.size(); ++i) scenarioCopies.push_back(new C(twin, {a[i], b[i]}));
      break;
    default:
      break;
  }

  auto* result = new TermWrapper(env);
  result->term = term;
  result->scenarioTerms = std::move(scenarioCopies);
  if (twin != nullptr) env->registerWrapper(result);
  return result;
}

// A wrapper over a new ConstantData of env with, in a stochastic environment,
// one copy in the twin.
TermWrapper* wrappedConstant(Env* env, const Value& value, bool registerIt) {
  auto* result = new TermWrapper(env);
  result->term = new ConstantData(env, value);
  if (Env* twin = env->twin.get()) {
    // The constant forms pass registerIt false, because makePair registers the wrapper that
    // finally holds the constant.
    result->scenarioTerms.push_back(new ConstantData(twin, value));
    if (registerIt) env->registerWrapper(result);
  }
  return result;
}

// The operand of a constant form: its environment, checked before the
// constant is built; null when the operand holds no term.
Env* constantFormEnvironment(const TermWrapper* operand) {
  if (operand == nullptr) throw std::invalid_argument("An operator needs an operand wrapper.");
  if (operand->term == nullptr) return nullptr;
  Env* env = operand->term->env;
  if (env == nullptr) throw std::invalid_argument("An operator needs operands that belong to an environment.");
  // A stochastic operand without scenario copies is reported before the constant is built.
  if (env->twin && operand->scenarioTerms.empty()) noScenarioTerms();
  return env;
}

}  // namespace

TermWrapper* makeSum(Env* env, const std::vector<TermWrapper*>& wrappers) {
  return makeCollection<Sum>(env, wrappers);
}

TermWrapper* makeProduct(Env* env, const std::vector<TermWrapper*>& wrappers) {
  return makeCollection<Prod>(env, wrappers);
}

TermWrapper* makeMin(Env* env, const std::vector<TermWrapper*>& wrappers) {
  return makeCollection<MinTerm>(env, wrappers);
}

TermWrapper* wrapperPlus(TermWrapper* left, TermWrapper* right) { return makePair<Sum>(left, right); }

TermWrapper* wrapperTimes(TermWrapper* left, TermWrapper* right) { return makePair<Prod>(left, right); }

TermWrapper* sumProdOfWrappers(int code, TermWrapper* left, TermWrapper* right) {
  // Code 1 builds a product; every other code builds a sum.
  return code == 1 ? makePair<Prod>(left, right) : makePair<Sum>(left, right);
}

// The result is registered once, by the two-operand builder.
TermWrapper* sumProdConstRight(int code, TermWrapper* left, const Value& right) {
  Env* env = constantFormEnvironment(left);
  // An operand with no term gives an empty wrapper, as pairing -1 does in makePair.
  if (env == nullptr) return new TermWrapper(left->env);
  return sumProdOfWrappers(code, left, wrappedConstant(env, right, false));
}

TermWrapper* sumProdConstLeft(int code, const Value& left, TermWrapper* right) {
  Env* env = constantFormEnvironment(right);
  if (env == nullptr) return new TermWrapper(right->env);
  return sumProdOfWrappers(code, wrappedConstant(env, left, false), right);
}

TermWrapper* emptyAggregateTerm(Env* env, int code) {
  // The cast to unsigned also rejects negative codes: -1 becomes 4294967295, which exceeds ArgMin
  // (16).
  if (static_cast<unsigned int>(code) > Tarvik::ArgMin) internalError(InternalError::aggregatorCode);
  if (env == nullptr) throw std::invalid_argument("An aggregate needs an environment.");
  Value value(0L);
  // Every code not listed below, such as Sum, Mean or Norm_2, keeps the integer 0 set above.
  switch (static_cast<Tarvik::AggregatorType>(code)) {
    case Tarvik::And: value = Value(true); break;
    case Tarvik::Max: value = Value(-1e20); break;
    case Tarvik::Min: value = Value(1e20); break;
    case Tarvik::Or: value = Value(false); break;
    case Tarvik::Product:
    case Tarvik::Geometric_Mean: value = Value(1L); break;
    case Tarvik::ArgMax:
    case Tarvik::ArgMin: value = Value::reciprocal(Value(0L)); break;
    default: break;  // the integer 0
  }
  // The constant itself is the result here, so it is registered.
  return wrappedConstant(env, value, true);
}

}  // namespace Tarvik_Impl
