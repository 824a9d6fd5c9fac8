#include "terms/aggregates/user_terms.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <stdexcept>

#include "core/collection_builders.h"
#include "core/data_terms.h"
#include "core/env.h"
#include "core/messages.h"
#include "core/random.h"
#include "terms/aggregates/distributions.h"
#include "terms/aggregates/random_data.h"
#include "terms/aggregates/sampling.h"
#include "terms/aggregates/scenario_statistic.h"
#include "terms/messages.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

constexpr char evaluateName[] = "UserEvalTerm.evaluate";
constexpr char recomputeName[] = "UserEvalVector.recompute";
constexpr char incRecomputeName[] = "UserEvalVector.inc_recompute";
constexpr char distributionName[] = "UserDistribution.sample_n";
constexpr char vectorDistributionName[] = "UserVectorDistribution.sample_n";
constexpr char stochTermName[] = "UserStochTerm.sample_n";
constexpr char stochVectorName[] = "UserStochVector.sample_n";

// A non-finite result cannot take part in comparisons: it is undefined.
Value resultValue(double r) {
  Value v(r);
  if (!std::isfinite(r)) v.setDouble(r, 1);
  return v;
}

// Samples become scenario values that no later evaluation could mend.
void requireFinite(const char* who, const std::vector<double>& samples) {
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (!std::isfinite(samples[i])) userResultNotFinite(who, i, samples[i]);
}

void currentValues(const std::vector<Term*>& terms, std::vector<double>& values) {
  values.clear();
  for (const Term* t : terms) values.push_back(t->current.toDouble());
}

// Whether the evaluator, which sees only the number, would see a change: the
// same bits, or NaN twice, is none (a notification may carry no new number:
// forced notification, or a change of kind or flag alone); -0 to +0 is one.
bool sameNumber(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// The reported inputs whose number moved from what the evaluator was last
// given, in the order of their first report, with the given and the current
// numbers; `given` takes the current ones, so a position reported again
// compares equal and is left out. Should the evaluator not take them after
// all (a full update, a call that raises), the next full evaluation refills
// `given`.
void changedValues(const Composite& c, UserCallBuffers& b) {
  b.positions.clear();
  b.oldValues.clear();
  b.newValues.clear();
  for (const int p : c.changedPositions) {
    const auto i = static_cast<std::size_t>(p);
    const double now = c.operands[i]->current.toDouble();
    if (sameNumber(b.given[i], now)) continue;
    b.positions.push_back(p);
    b.oldValues.push_back(b.given[i]);
    b.newValues.push_back(now);
    b.given[i] = now;
  }
}

// Whether a feature's number moved from `drawnFor`: the reported ones, or
// every one when the object was cut off from them meanwhile.
bool featuresMoved(const Composite& c, const std::vector<double>& drawnFor, bool all) {
  if (all) {
    for (std::size_t i = 0; i < c.operands.size(); ++i)
      if (!sameNumber(drawnFor[i], c.operands[i]->current.toDouble())) return true;
    return false;
  }
  for (const int p : c.changedPositions) {
    const auto i = static_cast<std::size_t>(p);
    if (!sameNumber(drawnFor[i], c.operands[i]->current.toDouble())) return true;
  }
  return false;
}

// Whether an update must evaluate fully: asked of the evaluator at every
// update; incremental only for at most a third of the inputs changed (the
// `changed` distinct ones that moved), not after a re-attachment, not after
// a failed evaluation, and not when the evaluator was last given another
// term's values (the main term and its copy in the twin may share one
// evaluator, and their values differ wherever a scenario aggregate is among
// the inputs: a running state kept by the evaluator would mix the two).
// Marks the evaluation as running (`failed` until the caller clears it) and
// as this term's.
template <class Evaluator>
bool fullUpdate(Composite& c, Evaluator& evaluator, bool force, bool& failed, std::size_t changed) {
  const bool wasFailed = failed;
  failed = true;
  const bool incremental = evaluator.incremental();
  const bool reattached = c.refreshState == Composite::RefreshState::reattached;
  if (reattached) c.refreshState = Composite::RefreshState::normal;
  const bool another = evaluator.lastCaller != &c;
  evaluator.lastCaller = &c;
  return !incremental || force || wasFailed || reattached || another ||
         changed > c.operands.size() / 3;
}

void requireOutputs(const std::vector<double>& values, int count) {
  if (values.size() != static_cast<std::size_t>(count)) userResultSize(recomputeName, values.size(), count);
}

// Where the main term and its twin copies are built, over which terms.
struct Layout {
  Env* env;
  std::vector<Term*> operands;
};

// Refuses foreign or empty inputs and unpairable copies; builds nothing.
std::vector<Layout> layouts(Env& env, const std::vector<TermWrapper*>& inputs) {
  requireOperandsOf(&env, inputs);
  Env* twin = env.twin.get();
  const int copyCount = twin == nullptr ? 0 : allDeterministic(inputs) ? 1 : env.scenarios.windowSize;
  if (copyCount > 0) requireCopies(inputs, copyCount);
  std::vector<Layout> result;
  result.reserve(static_cast<std::size_t>(copyCount) + 1);
  result.push_back({&env, {}});
  for (const TermWrapper* w : inputs) result.back().operands.push_back(w->term);
  for (int i = 0; i < copyCount; ++i) {
    result.push_back({twin, {}});
    for (const TermWrapper* w : inputs) result.back().operands.push_back(w->scenarioTerm(static_cast<unsigned>(i)));
  }
  return result;
}

// The first evaluations give the evaluator values that no built term holds
// yet (the builder's terms claim it once they exist), so a term it served
// before evaluates fully next, even when the build fails. `values` receives
// what the evaluator was given.
double firstValue(Tarvik::UserEvalTerm& evaluator, const std::vector<Term*>& operands, std::vector<double>& values) {
  currentValues(operands, values);
  evaluator.lastCaller = nullptr;
  evaluator.incremental();  // asked at every evaluation, the first included
  return evaluator.evaluate(values);
}

std::vector<double> firstOutputs(Tarvik::UserEvalVector& evaluator, const std::vector<Term*>& operands, int size,
                                 std::vector<double>& values) {
  currentValues(operands, values);
  evaluator.lastCaller = nullptr;
  evaluator.incremental();
  std::vector<double> outputs = evaluator.recompute(values);
  requireOutputs(outputs, size);
  return outputs;
}

// The evaluators: one shared by every copy, or one made per copy.
template <class Evaluator, class Source>
std::vector<Evaluator*> evaluatorsFor(const std::vector<Layout>& places, Source& source);

template <>
std::vector<Tarvik::UserEvalTerm*> evaluatorsFor(const std::vector<Layout>& places, Tarvik::UserEvalTerm& one) {
  return std::vector<Tarvik::UserEvalTerm*>(places.size(), &one);
}
template <>
std::vector<Tarvik::UserEvalTerm*> evaluatorsFor(const std::vector<Layout>& places, Tarvik::UserTermFactory& f) {
  std::vector<Tarvik::UserEvalTerm*> result;
  for (std::size_t i = 0; i < places.size(); ++i) result.push_back(&f.create_user_evaluator());
  return result;
}
template <>
std::vector<Tarvik::UserEvalVector*> evaluatorsFor(const std::vector<Layout>& places, Tarvik::UserEvalVector& one) {
  return std::vector<Tarvik::UserEvalVector*>(places.size(), &one);
}
template <>
std::vector<Tarvik::UserEvalVector*> evaluatorsFor(const std::vector<Layout>& places,
                                                   Tarvik::UserVectorFactory& f) {
  std::vector<Tarvik::UserEvalVector*> result;
  for (std::size_t i = 0; i < places.size(); ++i) result.push_back(&f.create_vector_evaluator());
  return result;
}

template <class Source>
TermWrapper* buildUserTerm(Env& env, const std::vector<TermWrapper*>& inputs, Source& source) {
  const std::vector<Layout> places = layouts(env, inputs);
  const std::vector<Tarvik::UserEvalTerm*> evaluators = evaluatorsFor<Tarvik::UserEvalTerm>(places, source);
  std::vector<double> initial;
  std::vector<std::vector<double>> given(places.size());
  for (std::size_t i = 0; i < places.size(); ++i)
    initial.push_back(firstValue(*evaluators[i], places[i].operands, given[i]));

  auto* wrapper = new TermWrapper(&env);
  for (std::size_t i = 0; i < places.size(); ++i) {
    auto* t = new UserDefinedTerm(places[i].env, places[i].operands, *evaluators[i], resultValue(initial[i]),
                                  std::move(given[i]));
    if (i == 0)
      wrapper->term = t;
    else
      wrapper->scenarioTerms.push_back(t);
  }
  env.registerWrapper(wrapper);
  return wrapper;
}

template <class Source>
std::vector<TermWrapper*> buildUserVector(Env& env, const std::vector<TermWrapper*>& inputs, Source& source,
                                          int size) {
  if (size < 0) throw std::runtime_error(messages::negativeUserVectorSize);
  const std::vector<Layout> places = layouts(env, inputs);
  const std::vector<Tarvik::UserEvalVector*> evaluators = evaluatorsFor<Tarvik::UserEvalVector>(places, source);
  std::vector<std::vector<double>> initial;
  std::vector<std::vector<double>> given(places.size());
  for (std::size_t i = 0; i < places.size(); ++i)
    initial.push_back(firstOutputs(*evaluators[i], places[i].operands, size, given[i]));

  std::vector<TermWrapper*> wrappers;
  for (int j = 0; j < size; ++j) wrappers.push_back(new TermWrapper(&env));
  for (std::size_t i = 0; i < places.size(); ++i) {
    auto* v = new UserDefinedVector(places[i].env, places[i].operands, *evaluators[i], initial[i], std::move(given[i]));
    for (int j = 0; j < size; ++j) {
      Term* out = v->outputs[static_cast<std::size_t>(j)];
      if (i == 0)
        wrappers[static_cast<std::size_t>(j)]->term = out;
      else
        wrappers[static_cast<std::size_t>(j)]->scenarioTerms.push_back(out);
    }
  }
  for (TermWrapper* w : wrappers) env.registerWrapper(w);
  return wrappers;
}

// Incremental use in a stochastic environment needs deterministic inputs.
template <class Evaluator>
void requireShareable(Env& env, const std::vector<TermWrapper*>& inputs, Evaluator& evaluator, const char* message) {
  requireOperandsOf(&env, inputs);
  if (env.twin && evaluator.incremental() && !allDeterministic(inputs)) throw std::runtime_error(message);
}

// n draws of m values from the sampler, checked and flattened row by row.
std::vector<double> checkedDraw(Tarvik::UserStochTerm& sampler, const std::vector<double>& features, int n, int) {
  std::vector<double> samples = sampler.sample_n(features, n);
  if (samples.size() != static_cast<std::size_t>(n)) userResultSize(stochTermName, samples.size(), n);
  requireFinite(stochTermName, samples);
  return samples;
}

std::vector<double> checkedDraw(Tarvik::UserStochVector& sampler, const std::vector<double>& features, int n, int m) {
  const std::vector<std::vector<double>> rows = sampler.sample_n(features, n);
  if (rows.size() != static_cast<std::size_t>(n)) userResultSize(stochVectorName, rows.size(), n);
  std::vector<double> samples;
  samples.reserve(rows.size() * static_cast<std::size_t>(m));
  for (const std::vector<double>& row : rows) {
    if (row.size() != static_cast<std::size_t>(m)) userResultSize(stochVectorName, row.size(), m);
    samples.insert(samples.end(), row.begin(), row.end());
  }
  requireFinite(stochVectorName, samples);
  return samples;
}

UserDefinedStochasticData* makeStochasticData(Tarvik::UserStochTerm& sampler, Env* env, std::vector<Term*> features,
                                              int n, int, std::vector<int> stores, std::vector<double> drawnFor) {
  return new UserDefinedStochasticTerm(env, std::move(features), sampler, n, std::move(stores), std::move(drawnFor));
}

UserDefinedStochasticData* makeStochasticData(Tarvik::UserStochVector& sampler, Env* env, std::vector<Term*> features,
                                              int n, int m, std::vector<int> stores, std::vector<double> drawnFor) {
  return new UserDefinedStochasticVector(env, std::move(features), sampler, n, m, std::move(stores),
                                         std::move(drawnFor));
}

// Draws for the model's stores and for the twin's window, then builds: one
// wrapper per component, its term a data term loaded from the component's
// store one aggregation level above the features.
template <class Sampler>
std::vector<TermWrapper*> buildUserStochastic(Env& env, const std::vector<TermWrapper*>& features, Sampler& sampler,
                                              int size, const char* notUnique) {
  UserCallScope calling(&env);
  if (size < 0) throw std::runtime_error(messages::negativeUserVectorSize);
  requireOperandsOf(&env, features);
  if (!allDeterministic(features)) throw std::runtime_error(notUnique);
  Env* twin = env.twin.get();
  std::vector<Term*> mainFeatures;
  std::vector<Term*> twinFeatures;
  int level = 1;
  for (const TermWrapper* w : features) {
    mainFeatures.push_back(w->term);
    if (twin != nullptr) twinFeatures.push_back(w->firstScenarioTerm());
    level = std::max(level, w->term->aggregationLevel + 1);
  }
  std::vector<double> values;
  currentValues(mainFeatures, values);
  requireRoomForScenarios(env);
  const int n = env.scenarios.scenarioCount;
  const int k = twin != nullptr ? env.scenarios.windowSize : 0;
  const std::vector<double> first = checkedDraw(sampler, values, n, size);
  std::vector<double> twinValues;
  std::vector<double> twinFirst;
  if (twin != nullptr) {
    currentValues(twinFeatures, twinValues);
    twinFirst = checkedDraw(sampler, twinValues, k, size);
  }

  if (level >= env.scenarios.levelCount) {
    env.scenarios.levelCount = level + 1;
    env.growAggregationLevels();
  }
  std::vector<int> stores;
  for (int c = 0; c < size; ++c) {
    stores.push_back(static_cast<int>(env.scenarios.stores.size()));
    env.scenarios.stores.emplace_back(0, n > 1);
  }
  makeStochasticData(sampler, &env, mainFeatures, n, size, stores, std::move(values))->write(first);
  UserDefinedStochasticData* copy =
      twin != nullptr ? makeStochasticData(sampler, twin, twinFeatures, k, size, {}, std::move(twinValues)) : nullptr;
  if (copy != nullptr) copy->write(twinFirst);

  std::vector<TermWrapper*> wrappers;
  for (int c = 0; c < size; ++c) {
    auto* w = new TermWrapper(&env);
    const int position = static_cast<int>(env.dataTerms.size());
    auto* data = new MutableData(&env, level, Value(0L));
    data->deterministic = false;
    w->term = data;
    env.scenarios.levelLoads[static_cast<std::size_t>(level)].emplace_back(position, stores[static_cast<std::size_t>(c)]);
    if (copy != nullptr)
      for (int s = 0; s < k; ++s) w->scenarioTerms.push_back(copy->outputs[static_cast<std::size_t>(s * size + c)]);
    env.registerWrapper(w);
    wrappers.push_back(w);
  }
  return wrappers;
}

}  // namespace

UserCallScope::UserCallScope(Env* environment)
    : main_(environment->parentEnv != nullptr ? environment->parentEnv : environment) {
  ++main_->userCallDepth;
}

UserCallScope::~UserCallScope() { --main_->userCallDepth; }

void HeldObject::attach(Env* environment) {
  if (environment == nullptr) return;
  env = environment;
  environment->ownedObjects.push_back(this);
}

UserCallBuffers::UserCallBuffers(std::vector<double> first) : given(std::move(first)) {
  // Each position is reported at most once per call.
  positions.reserve(given.size());
  oldValues.reserve(given.size());
  newValues.reserve(given.size());
}

// ---- Terms ----

UserDefinedTerm::UserDefinedTerm(Env* environment, std::vector<Term*> inputs, Tarvik::UserEvalTerm& evaluatorObject,
                                 const Value& initial, std::vector<double> given)
    : CompositeTerm(environment, std::move(inputs), Value(0L)),
      evaluator(&evaluatorObject),
      buffers_(std::move(given)) {
  // The builder's first evaluations run in building order: the evaluator
  // last saw the values of the last one built.
  evaluatorObject.lastCaller = static_cast<Composite*>(this);
  initValue(initial);
}

Value UserDefinedTerm::publish(double r) {
  changedPositions.clear();
  storeValue(resultValue(r));
  notifyChange();
  return current;
}

Value UserDefinedTerm::update(bool force) {
  UserCallScope calling(env);
  changedValues(*this, buffers_);
  if (fullUpdate(*this, *evaluator, force, failed_, buffers_.positions.size())) return recompute();
  // With no input moved the value stands; it is still passed on as usual.
  const double r = buffers_.positions.empty()
                       ? current.toDouble()
                       : evaluator->inc_evaluate(buffers_.positions, buffers_.oldValues, buffers_.newValues);
  failed_ = false;
  return publish(r);
}

Value UserDefinedTerm::recompute() {
  UserCallScope calling(env);
  currentValues(operands, buffers_.given);
  failed_ = true;
  evaluator->lastCaller = static_cast<Composite*>(this);
  const double r = evaluator->evaluate(buffers_.given);
  failed_ = false;
  return publish(r);
}

// ---- Vectors ----

UserDefinedVector::UserDefinedVector(Env* environment, std::vector<Term*> inputs,
                                     Tarvik::UserEvalVector& evaluatorObject, const std::vector<double>& initial,
                                     std::vector<double> given)
    : Function(environment, std::move(inputs)),
      evaluator(&evaluatorObject),
      outputCount(static_cast<int>(initial.size())),
      buffers_(std::move(given)) {
  // Without inputs it stands where a leaf stands, so the levels are valid.
  if (operands.empty()) {
    raiseLevel(0);
    raiseAggregationLevel(0);
  }
  // The builder's first evaluations run in building order: the evaluator
  // last saw the values of the last one built.
  evaluatorObject.lastCaller = static_cast<Composite*>(this);
  outputs.reserve(initial.size());
  for (double v : initial) {
    auto* leaf = new MutableData(*this, resultValue(v));
    leaf->deterministic = deterministic;
    outputs.push_back(leaf);
  }
}

Value UserDefinedVector::update(bool force) {
  UserCallScope calling(env);
  changedValues(*this, buffers_);
  if (fullUpdate(*this, *evaluator, force, failed_, buffers_.positions.size())) return recompute();
  if (buffers_.positions.empty()) {  // no input moved: every output stands
    failed_ = false;
    changedPositions.clear();
    return Value(false);
  }
  const std::pair<std::vector<int>, std::vector<double>> changes =
      evaluator->inc_recompute(buffers_.positions, buffers_.oldValues, buffers_.newValues);
  const std::vector<int>& at = changes.first;
  if (changes.second.size() != at.size()) userResultSize(incRecomputeName, changes.second.size(), at.size());
  for (int k : at)
    if (k < 0 || k >= outputCount) userResultPosition(incRecomputeName, k, outputCount);
  failed_ = false;
  for (std::size_t i = 0; i < at.size(); ++i)
    outputs[static_cast<std::size_t>(at[i])]->setValue(resultValue(changes.second[i]));
  changedPositions.clear();
  return Value(false);
}

Value UserDefinedVector::recompute() {
  UserCallScope calling(env);
  currentValues(operands, buffers_.given);
  failed_ = true;
  evaluator->lastCaller = static_cast<Composite*>(this);
  const std::vector<double> result = evaluator->recompute(buffers_.given);
  requireOutputs(result, outputCount);
  failed_ = false;
  for (std::size_t j = 0; j < result.size(); ++j) outputs[j]->setValue(resultValue(result[j]));
  changedPositions.clear();
  return Value(false);
}

// ---- Stochastic terms and vectors ----

UserDefinedStochasticData::UserDefinedStochasticData(Env* environment, std::vector<Term*> features, int samples,
                                                     int components, std::vector<int> stores,
                                                     std::vector<double> drawnFor)
    : Function(environment, std::move(features)),
      sampleCount(samples),
      dimension(components),
      storeIndices(std::move(stores)),
      features_(std::move(drawnFor)) {
  if (operands.empty()) {
    raiseLevel(0);
    raiseAggregationLevel(0);
  }
  if (storeIndices.empty()) {
    const std::size_t count = static_cast<std::size_t>(samples) * static_cast<std::size_t>(components);
    outputs.reserve(count);
    for (std::size_t k = 0; k < count; ++k) outputs.push_back(new MutableData(env, level + 1, aggregationLevel, Value(0L)));
  }
}

Value UserDefinedStochasticData::update(bool force) {
  // Cut off from the features for a while: any of them may have moved unheard.
  const bool reattached = refreshState == RefreshState::reattached;
  if (reattached) refreshState = RefreshState::normal;
  if (force || failed_ || featuresMoved(*this, features_, reattached)) return recompute();
  changedPositions.clear();
  return Value(false);
}

Value UserDefinedStochasticData::recompute() {
  if (!failed_ && !featuresMoved(*this, features_, true)) {
    for (std::size_t k = 0; k < outputs.size() && k < lastDraw_.size(); ++k) outputs[k]->setValue(Value(lastDraw_[k]));
    changedPositions.clear();
    return Value(false);
  }
  UserCallScope calling(env);
  currentValues(operands, features_);
  failed_ = true;
  write(draw(features_));
  failed_ = false;
  changedPositions.clear();
  return Value(false);
}

void UserDefinedStochasticData::write(const std::vector<double>& samples) {
  const auto m = static_cast<std::size_t>(dimension);
  if (storeIndices.empty()) {
    lastDraw_.assign(samples.begin(), samples.end());
    for (std::size_t k = 0; k < outputs.size(); ++k) outputs[k]->setValue(Value(samples[k]));
    return;
  }
  for (std::size_t c = 0; c < m; ++c) {
    StochasticStore& store = env->scenarios.stores[static_cast<std::size_t>(storeIndices[c])];
    store.values.clear();
    for (std::size_t k = c; k < samples.size(); k += m) store.append(Value(samples[k]));
  }
}

UserDefinedStochasticTerm::UserDefinedStochasticTerm(Env* environment, std::vector<Term*> features,
                                                     Tarvik::UserStochTerm& samplerObject, int samples,
                                                     std::vector<int> stores, std::vector<double> drawnFor)
    : UserDefinedStochasticData(environment, std::move(features), samples, 1, std::move(stores),
                                std::move(drawnFor)),
      sampler(&samplerObject) {}

std::vector<double> UserDefinedStochasticTerm::draw(const std::vector<double>& features) {
  return checkedDraw(*sampler, features, sampleCount, dimension);
}

UserDefinedStochasticVector::UserDefinedStochasticVector(Env* environment, std::vector<Term*> features,
                                                         Tarvik::UserStochVector& samplerObject, int samples,
                                                         int components, std::vector<int> stores,
                                                         std::vector<double> drawnFor)
    : UserDefinedStochasticData(environment, std::move(features), samples, components, std::move(stores),
                                std::move(drawnFor)),
      sampler(&samplerObject) {}

std::vector<double> UserDefinedStochasticVector::draw(const std::vector<double>& features) {
  return checkedDraw(*sampler, features, sampleCount, dimension);
}

// ---- Builders ----

TermWrapper* userDefinedTerm(Env& env, const std::vector<TermWrapper*>& inputs, Tarvik::UserEvalTerm& evaluator) {
  UserCallScope calling(&env);
  requireShareable(env, inputs, evaluator, messages::incrementalUserTermOverScenarios);
  return buildUserTerm(env, inputs, evaluator);
}

TermWrapper* userDefinedTerm(Env& env, const std::vector<TermWrapper*>& inputs, Tarvik::UserTermFactory& factory) {
  UserCallScope calling(&env);
  return buildUserTerm(env, inputs, factory);
}

std::vector<TermWrapper*> userDefinedVector(Env& env, const std::vector<TermWrapper*>& inputs,
                                            Tarvik::UserEvalVector& evaluator, int size) {
  UserCallScope calling(&env);
  if (size < 0) throw std::runtime_error(messages::negativeUserVectorSize);
  requireShareable(env, inputs, evaluator, messages::incrementalUserVectorOverScenarios);
  return buildUserVector(env, inputs, evaluator, size);
}

std::vector<TermWrapper*> userDefinedVector(Env& env, const std::vector<TermWrapper*>& inputs,
                                            Tarvik::UserVectorFactory& factory, int size) {
  UserCallScope calling(&env);
  return buildUserVector(env, inputs, factory, size);
}

TermWrapper* userDefinedStochasticTerm(Env& env, const std::vector<TermWrapper*>& features,
                                       Tarvik::UserStochTerm& sampler) {
  return buildUserStochastic(env, features, sampler, 1, messages::stochasticUserTermOverScenarios).front();
}

std::vector<TermWrapper*> userDefinedStochasticVector(Env& env, const std::vector<TermWrapper*>& features,
                                                      Tarvik::UserStochVector& sampler, int size) {
  return buildUserStochastic(env, features, sampler, size, messages::stochasticUserVectorOverScenarios);
}

// ---- Distributions and scenario aggregates ----

TermWrapper* userDistribution(Env& env, Tarvik::UserDistribution& distribution) {
  UserCallScope calling(&env);
  if (!env.twin) throw std::runtime_error(messages::randomDataWithoutScenarios);
  requireRoomForScenarios(env);
  const int n = env.scenarios.scenarioCount;
  const int wanted = std::max(n, 100);
  std::vector<double> samples = distribution.sample_n(wanted);
  if (samples.size() != static_cast<std::size_t>(wanted)) userResultSize(distributionName, samples.size(), wanted);
  requireFinite(distributionName, samples);
  return randomData(env, drawSamples(env, std::move(samples), n));
}

std::vector<TermWrapper*> userVectorDistribution(Env& env, Tarvik::UserVectorDistribution& distribution) {
  UserCallScope calling(&env);
  if (!env.twin) throw std::runtime_error(messages::randomDataWithoutScenarios);
  requireRoomForScenarios(env);
  const int n = env.scenarios.scenarioCount;
  const int wanted = std::max(n, 100);
  const std::vector<std::vector<double>> samples = distribution.sample_n(wanted);
  if (samples.size() != static_cast<std::size_t>(wanted)) userResultSize(vectorDistributionName, samples.size(), wanted);
  for (std::size_t i = 0; i < samples.size(); ++i)
    for (const double x : samples[i])
      if (!std::isfinite(x)) userResultNotFinite(vectorDistributionName, i, x);
  const GaussianModel model = fitGaussianModel(samples);  // refuses vectors of different lengths

  // The sample each scenario takes.
  std::vector<int> taken(static_cast<std::size_t>(n));
  if (model.weights.empty()) {
    std::cout << messages::dataHasNoVariance << std::flush;
    for (int s = 0; s < n; ++s) taken[static_cast<std::size_t>(s)] = s % wanted;
  } else {
    const double u = uniformReal();
    std::size_t direction = 0;
    double reached = 0.0;
    for (std::size_t i = 0; i < model.weights.size(); ++i) {
      reached += model.weights[i];
      if (reached >= u) {
        direction = i;
        break;
      }
    }
    const std::vector<int>& order = model.orders[direction];
    const std::vector<int> layout = stratifiedLayout(wanted, n, env.scenarios.windowSize);
    for (int s = 0; s < n; ++s) {
      const int position = layout[static_cast<std::size_t>(s)];
      taken[static_cast<std::size_t>(s)] = position < 0 ? 0 : order[static_cast<std::size_t>(position)];
    }
  }
  const std::size_t components = samples.front().size();
  std::vector<TermWrapper*> result;
  std::vector<double> values(static_cast<std::size_t>(n));
  for (std::size_t j = 0; j < components; ++j) {
    for (std::size_t s = 0; s < values.size(); ++s) values[s] = samples[static_cast<std::size_t>(taken[s])][j];
    result.push_back(randomData(env, values));
  }
  return result;
}

TermWrapper* aggregateUserDefined(Env& env, TermWrapper* target, std::function<double(const std::vector<double>&)> function,
                                  Tarvik::UserEvalTerm& evaluator) {
  // Called from the user's code inside an evaluation, the stores are left as
  // they are: a complete evaluation there would run inside the running one.
  const bool fromUserCode = env.userCallDepth > 0;
  UserCallScope calling(&env);
  if (target == nullptr || target->term == nullptr) throw std::runtime_error(messages::emptyTerm);
  Term* term = target->term;
  if (term->env != &env) throw std::runtime_error(messages::scenarioAggregatorOtherEnvironment);
  if (term->deterministic) throw std::runtime_error(messages::scenarioAggregatorOfDeterministicTerm);
  if (!function) throw std::bad_function_call();
  if (env.twin && target->scenarioTerms.empty()) noScenarioTerms();
  const int level = term->aggregationLevel;
  if (level < 0) stochasticTermWithoutLevel();
  std::vector<double> twinGiven;
  const double twinValue = env.twin ? firstValue(evaluator, target->scenarioTerms, twinGiven) : 0.0;
  // Marks the first value as the evaluator's last call, to see whether the
  // complete evaluation below gives it another term's values (one evaluator
  // object may serve several terms).
  evaluator.lastCaller = &evaluator;

  if (level + 1 >= env.scenarios.levelCount) {
    env.scenarios.levelCount = level + 2;
    env.growAggregationLevels();
  }
  // The function runs under the same guard whenever the aggregates are recomputed.
  Env* main = &env;
  auto guarded = [main, f = std::move(function)](const std::vector<double>& values) {
    UserCallScope callingAgain(main);
    return f(values);
  };
  const int store = env.stochasticStore(term);
  // The function's first call gets the operand's values in all scenarios.
  if (!fromUserCode) env.fillPendingStores();
  auto* aggregator = new ScenarioStatistic(&env, level + 1, store, std::move(guarded));
  env.scenarios.levelAggregators[static_cast<std::size_t>(level + 1)].push_back(aggregator);
  auto* result = new TermWrapper(&env);
  result->term = aggregator->result;
  const bool servedAnother = evaluator.lastCaller != &evaluator;
  if (env.twin)
    result->scenarioTerms.push_back(
        new UserDefinedTerm(env.twin.get(), target->scenarioTerms, evaluator, resultValue(twinValue),
                            std::move(twinGiven)));
  if (servedAnother) evaluator.lastCaller = nullptr;  // the copy's first update is full
  env.registerWrapper(result);
  return result;
}

}  // namespace Tarvik_Impl
