/*
 * Builds decision variables: it checks a variable's bounds and start value, derives its
 * search-domain record and constructs its VariableTerm leaf. Each Env builder validates through
 * VariableTerm::checkInitial or checkNoInitial before creating anything, builds the Variable
 * record, then hands a term factory to install(). install() creates the wrapper, the term, the
 * twin copy and the OrselVariable, rolling back on failure. The constructors reuse startValue and
 * startWithoutInitial, so the pre-checks and the construction compute the same start. Joining a
 * term appends it to Env::variableTerms and clears the environment's preference and priority
 * flags.
 */
#include "core/variables.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/globals.h"
#include "core/messages.h"

namespace {

// Above this magnitude every double is an integer already.
constexpr double integralMagnitude = 4503599627370496.0;  // 2^52

}  // namespace

namespace Dialectic {

// Example: Ordinal on [0.3, 2.7] rounds to [1, 2] with width 1, so it becomes Categorical with the
// values {1, 2}.
Variable::Variable(int variableKind, double lowerBound, double upperBound)
    : kind(variableKind), lower(lowerBound), upper(upperBound), width(upperBound - lowerBound) {
  // A continuous record keeps the caller's bounds and width unrounded.
  if (kind == Continuous) return;
  // The slack keeps a bound that is an integer up to rounding noise.
  if (std::fabs(lower) < integralMagnitude) lower = std::ceil(lower - Tarvik_Impl::epsilon);
  if (std::fabs(upper) < integralMagnitude) upper = std::floor(upper + Tarvik_Impl::epsilon);
  width = upper - lower;
  // A width of 2 holds at most three integers, which the record then lists as categorical values.
  if (kind == Ordinal && width <= 2.0) kind = Categorical;
  if (kind != Categorical) return;
  const double count = std::trunc(width + 1.0);
  // Example: [0.5, 0.7] rounds to lower 1 and upper 0, so count is trunc(0) = 0 and values stays
  // empty; a NaN width also stops here.
  if (!(count > 0.0)) return;  // no integer in the range
  const auto m = static_cast<std::size_t>(count);
  std::vector<std::int64_t> list;
  list.reserve(m);
  const auto first = static_cast<std::int64_t>(lower);
  for (std::size_t k = 0; k < m; ++k) list.push_back(first + static_cast<std::int64_t>(k));
  values = ValueList(std::move(list));
  // A copy of the ValueList, so both fields share one vector until a removal gives values its own
  // copy.
  initialValues = values;
}

ValueList ValueList::upTo(int n) {
  // A negative n gives an empty list.
  std::vector<std::int64_t> list(static_cast<std::size_t>(std::max(n, 0)));
  for (std::size_t k = 0; k < list.size(); ++k) list[k] = static_cast<std::int64_t>(k);
  return ValueList(std::move(list));
}

void ValueList::erase(const_iterator at) {
  // Builds a fresh vector so that other lists sharing the old one keep it unchanged; this costs a
  // copy of the whole list per removal.
  std::vector<std::int64_t> list(begin(), end());
  // The offset is taken from `at` while it still points into the old data, before *this is
  // replaced.
  list.erase(list.begin() + (at - begin()));
  *this = ValueList(std::move(list));
}

}  // namespace Dialectic

namespace Tarvik_Impl {

using DataStructures::Value;
using Dialectic::Variable;

namespace {

// Both ends are widened by comparisonTolerance.
bool outOfRange(double value, double lower, double upper) {
  // Written so that NaN counts as out of range.
  return !(lower <= value + comparisonTolerance && value <= upper + comparisonTolerance);
}

// The start value of a term with an initial value: rounded for the integer
// kinds and moved by at most one towards the range.
Value startValue(int kind, double lower, double upper, double initial) {
  if (!Variable::isIntegerKind(kind)) return Value(initial);
  // Example: Ordinal [1, 5] with initial 0.4 rounds to 0, which is below 1, so a becomes 1.
  // Initial -3 only reaches -2, and the caller then refuses it.
  long a = VariableTerm::roundHalfAway(initial);
  if (lower > static_cast<double>(a) + comparisonTolerance)
    ++a;
  else if (static_cast<double>(a) > upper + comparisonTolerance)
    --a;
  return Value(a);
}

// The bounds and start value of a term without an initial value.
struct NoInitialStart {
  double lower;
  double upper;
  Value assigned;
};

NoInitialStart startWithoutInitial(int kind, double lower, double upper) {
  // The start is the rounded lower bound, moved up by one when rounding left it below the bound.
  if (!Variable::isIntegerKind(kind)) return {lower, upper, Value(lower)};
  long a = VariableTerm::roundHalfAway(lower);
  // The integer kinds narrow their bounds to the integers inside them. Example: lower 0.3 gives a
  // = 0 and lower 1, so a becomes 1.
  if (std::fabs(lower) < integralMagnitude) lower = std::ceil(lower);
  if (std::fabs(upper) < integralMagnitude) upper = std::floor(upper);
  if (lower > static_cast<double>(a) + comparisonTolerance)
    ++a;
  else if (static_cast<double>(a) > upper + comparisonTolerance)
    --a;
  return {lower, upper, Value(a)};
}

void checkStart(const NoInitialStart& start) {
  // An empty or single-point range is refused, as is a NaN width. Example: [0.2, 0.8] for an
  // integer kind rounds to [1, 0].
  if (!(start.upper - start.lower > 0.0)) throw std::runtime_error(messages::noRange);
  if (outOfRange(start.assigned.toDouble(), start.lower, start.upper)) throw std::runtime_error(messages::outOfRange);
}

// Room for one more entry without a reallocation at the push. Capacity grows
// geometrically: a list reserved one slot at a time is copied at every
// creation, which makes building a model quadratic.
template <class T>
void roomForOne(std::vector<T>& list) {
  // The capacity at least doubles, with 16 as the minimum.
  if (list.size() == list.capacity()) list.reserve(std::max<std::size_t>(16, 2 * list.capacity()));
}

// Creates the wrapper, the term (and its twin copy) and the variable record.
// Every check has run before: only allocation can fail from here on, and
// then everything created goes again, so that the term list and the record
// list stay in step.
template <class MakeTerm>
TermWrapper* install(Env& env, Variable record, MakeTerm makeTerm) {
  // The variable lists are fixed while a search runs.
  if (env.search.running) throw std::runtime_error(messages::variablesFixedDuringSearch);
  roomForOne(env.variables);
  roomForOne(env.variableTerms);
  // These reserves come before the mark, so that the push_back calls below, and the one in
  // VariableTerm::join, need no reallocation.
  if (env.twin) roomForOne(env.twin->variableTerms);
  const BuildMark mark = env.buildMark();
  try {
    auto* wrapper = new TermWrapper(&env);
    VariableTerm* term = makeTerm(&env);
    wrapper->term = term;
    if (env.twin) {
      // The same factory builds the twin's copy, which the twin's own join appends to its
      // variableTerms.
      wrapper->scenarioTerms.push_back(makeTerm(env.twin.get()));
      env.registerWrapper(wrapper);
    }
    auto* variable = new OrselVariable(&env, std::move(record), wrapper);
    env.variables.push_back(variable);
    // Lets a term be mapped back to its record.
    env.variableOf[term] = variable;
    return wrapper;
  } catch (...) {
    env.rollBack(mark);
    throw;
  }
}

}  // namespace

// ---- VariableTerm ----

void VariableTerm::checkInitial(int kind, double lower, double upper, const Value& initial) {
  // Mirrors the constructor's start computation, so a value the constructor would refuse is
  // refused here before anything exists.
  const Value a = startValue(kind, lower, upper, initial.toDouble());
  if (outOfRange(a.toDouble(), lower, upper)) refuseInitialValue(initial, lower, upper);
}

void VariableTerm::checkNoInitial(int kind, double lower, double upper) {
  checkStart(startWithoutInitial(kind, lower, upper));
}

VariableTerm::VariableTerm(Env* environment, int variableKind, double lowerBound, double upperBound,
                           double initial)
    : BaseTerm(Value(initial)), kind(variableKind), lower(lowerBound), upper(upperBound) {
  raiseLevel(0);
  raiseAggregationLevel(0);
  // The check runs before join, so a throwing constructor leaves nothing registered.
  checkInitial(kind, lower, upper, Value(initial));
  assigned = startValue(kind, lower, upper, initial);
  join(environment);
  Term::initValue(assigned);
}

VariableTerm::VariableTerm(Env* environment, int variableKind, double lowerBound, double upperBound)
    : BaseTerm(Value(lowerBound)), kind(variableKind), lower(lowerBound), upper(upperBound) {
  raiseLevel(0);
  raiseAggregationLevel(0);
  const NoInitialStart start = startWithoutInitial(kind, lowerBound, upperBound);
  checkStart(start);
  // The rounded bounds replace the caller's for the term's range check.
  lower = start.lower;
  upper = start.upper;
  assigned = start.assigned;
  join(environment);
  Term::initValue(assigned);
}

VariableTerm::VariableTerm(Env* environment, long initialPosition, double upperBound)
    : BaseTerm(Value(initialPosition)), kind(Variable::PermutationPosition), lower(0.0), upper(upperBound) {
  raiseLevel(0);
  raiseAggregationLevel(0);
  checkInitial(kind, lower, upper, Value(initialPosition));
  assigned = startValue(kind, lower, upper, static_cast<double>(initialPosition));
  join(environment);
  Term::initValue(assigned);
}

void VariableTerm::join(Env* environment) {
  // A null environment leaves the term detached: it joins no list and clears no flags.
  if (environment == nullptr) return;
  env = environment;
  // A new variable has no priority or preference entry yet, so the recorders must run again.
  environment->choice.preferencesReady = false;
  environment->choice.prioritiesReady = false;
  environment->variableTerms.push_back(this);
}

void VariableTerm::attach(Env* environment) { join(environment); }

// ---- OrselVariable ----

OrselVariable::OrselVariable(Env* environment, Variable record, TermWrapper* variableWrapper)
    : variable(std::move(record)), wrapper(variableWrapper) {
  env = environment;
}

// Owned through Env::variables, never through the owned objects.
void OrselVariable::attach(Env* environment) {
  // A null environment keeps the current one.
  if (environment != nullptr) env = environment;
}

// ---- Builders ----

TermWrapper* Env::addVariable(int kind, bool hasInitial, double lower, double upper, double initial) {
  // Permutation positions and convex weights have their own builders below.
  if (kind != Variable::Continuous && kind != Variable::Ordinal && kind != Variable::Categorical)
    throw std::invalid_argument("addVariable: kind " + std::to_string(kind) +
                                " is not continuous, ordinal or categorical");
  if (hasInitial)
    VariableTerm::checkInitial(kind, lower, upper, Value(initial));
  else
    VariableTerm::checkNoInitial(kind, lower, upper);
  Variable record(kind, lower, upper);
  // A range can pass the term's tolerance and still hold no integer.
  if (record.kind == Variable::Categorical && record.values.empty()) throw std::runtime_error(messages::noRange);
  // The lambda runs once for this environment and once more for the twin when there is one.
  return install(*this, std::move(record), [&](Env* e) {
    return hasInitial ? new VariableTerm(e, kind, lower, upper, initial) : new VariableTerm(e, kind, lower, upper);
  });
}

// Always on [0, 1]; group holds the number of weights and position the weight's index.
TermWrapper* Env::newConvexWeightVariable(int weights, int position, double initial) {
  VariableTerm::checkInitial(Variable::ConvexWeight, 0.0, 1.0, Value(initial));
  Variable record;
  record.kind = Variable::ConvexWeight;
  record.lower = 0.0;
  record.upper = 1.0;
  record.width = 1.0;
  record.group = weights;
  record.position = position;
  return install(*this, std::move(record),
                 [&](Env* e) { return new VariableTerm(e, Variable::ConvexWeight, 0.0, 1.0, initial); });
}

TermWrapper* Env::newPermutationVariable(const Dialectic::ValueList& items, int group, int position, long initial,
                                         double transitionLevel) {
  // An empty item list gives top -1, so every initial value is refused.
  const double top = static_cast<double>(items.size()) - 1.0;
  VariableTerm::checkInitial(Variable::PermutationPosition, 0.0, top, Value(initial));
  Variable record;
  record.kind = Variable::PermutationPosition;
  record.lower = 0.0;
  // Only the record's upper bound is rounded; the term keeps top as given.
  record.upper = std::floor(top + epsilon);
  record.width = record.upper - record.lower;
  record.transitionLevel = transitionLevel;
  record.group = group;
  record.position = position;
  // Copying the caller's ValueList shares its vector, so the positions of one permutation hold a
  // single list.
  record.values = items;
  record.initialValues = items;
  return install(*this, std::move(record), [&](Env* e) { return new VariableTerm(e, initial, top); });
}

TermWrapper* Env::newCategoricalVariable(const std::vector<std::int64_t>& values, double lower, double upper,
                                         double initial) {
  VariableTerm::checkInitial(Variable::Categorical, lower, upper, Value(initial));
  if (values.empty()) throw std::runtime_error(messages::noRange);
  // The domain rule's rounding, without its generated list.
  Variable record;
  record.kind = Variable::Categorical;
  // The same inward rounding as the Variable constructor, while keeping the caller's value list
  // instead of generating one.
  record.lower = std::fabs(lower) < integralMagnitude ? std::ceil(lower - epsilon) : lower;
  record.upper = std::fabs(upper) < integralMagnitude ? std::floor(upper + epsilon) : upper;
  record.width = record.upper - record.lower;
  for (const std::int64_t v : values)
    if (!(static_cast<double>(v) >= record.lower && static_cast<double>(v) <= record.upper))
      internalError(InternalError::categoricalValueOutsideBounds);
  record.values = values;
  record.initialValues = values;
  return install(*this, std::move(record),
                 [&](Env* e) { return new VariableTerm(e, Variable::Categorical, lower, upper, initial); });
}

}  // namespace Tarvik_Impl
