/*
 * Prints the report terms and reads a starting point from a raw file of doubles. It also compares
 * incremental propagation with full recomputation, and builds and maintains a penalty in which
 * each posted constraint is multiplied by its own weight term. The weight doubles live in
 * penalty.constraintWeights, with their sum in weightTotal. updateConstraintWeights and
 * halveConstraintWeights change only those doubles. applyConstraintWeights writes them into the
 * weight data terms, and resetConstraintWeights does so itself. buildWeightedPenalty must run
 * before evaluatePenalty, which throws without it.
 */
#include "core/reports.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "core/collection_builders.h"
#include "core/env.h"
#include "core/input_file.h"
#include "core/messages.h"
#include "core/random.h"
#include "core/variables.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

std::string fixed(double v) {
  char buffer[400];  // "%f" of the largest double needs 317 characters
  const int length = std::snprintf(buffer, sizeof buffer, "%f", v);
  // snprintf returns the length it wanted to write. The clamp caps that at the characters actually
  // written and turns a negative error result into an empty string.
  return std::string(buffer, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof buffer) - 1)));
}

// Every weight change in this file ends by recomputing this sum.
void recomputeWeightTotal(Env& env) {
  env.penalty.weightTotal = 0.0;
  for (const double w : env.penalty.constraintWeights) env.penalty.weightTotal += w;
}

// A random value next to the variable's current one, inside its domain.
double neighbour(const OrselVariable& v) {
  const Dialectic::Variable& d = v.variable;
  const double x = v.term()->current.toDouble();
  switch (d.kind) {
    case Dialectic::Variable::Ordinal: {
      // uniformInt(1) draws 0 or 1, giving a step of -1 or +1.
      const double y = x + (uniformInt(1) == 0 ? -1.0 : 1.0);
      // A step outside the bounds is reflected to the other side. Example: x = upper = 5, y = 6
      // returns 4.
      return y < d.lower || y > d.upper ? 2.0 * x - y : y;
    }
    case Dialectic::Variable::Categorical:
      if (d.values.empty()) return x;
      // A uniform index from 0 to size - 1; an empty value list keeps x.
      return static_cast<double>(d.values[static_cast<std::size_t>(uniformInt(static_cast<int>(d.values.size()) - 1))]);
    case Dialectic::Variable::PermutationPosition:
      return x;  // a position moves only by exchange
    default: {
      // The step is uniform in [-0.05, 0.05). It is scaled by the width when that is finite;
      // otherwise it goes through offsetInHalves. The result is then clamped to the bounds.
      const double step = (uniformReal() - 0.5) * 0.1;
      const double y =
          std::isfinite(d.width) ? x + step * d.width : Dialectic::offsetInHalves(x, step, d.lower, d.upper);
      return std::min(std::max(y, d.lower), d.upper);
    }
  }
}

}  // namespace

// ---- Reports ----

std::vector<double> reportValues(const Env& env) {
  std::vector<double> values;
  values.reserve(env.reports.reportTerms.size());
  for (const TermWrapper* wrapper : env.reports.reportTerms) {
    // setReport refuses empty wrappers; this only guards against a bypass.
    if (wrapper == nullptr || wrapper->term == nullptr) throw std::runtime_error(messages::emptyTerm);
    // Values come out in the order of reportTerms.
    values.push_back(wrapper->term->current.toDouble());
  }
  return values;
}

void printReport(const Env& env, const std::vector<double>& values) {
  if (values.empty()) return;
  std::string block = "\t";
  // Names and values are paired only up to the shorter list.
  const std::size_t n = std::min(env.reports.reportNames.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) {
    // A new tabbed line starts before every fifth entry. Example: six values print four on the
    // first line and two on the second.
    if (i > 0 && i % 4 == 0) block += "\n\t";
    block += env.reports.reportNames[i];
    block += " = ";
    block += fixed(values[i]);
    block += "; ";
  }
  block += "\n";
  std::cout << block << std::flush;
}

void Env::setReport(double interval, const std::vector<TermWrapper*>& terms, const std::vector<std::string>& names) {
  // All checks come before any assignment, so a refused call keeps the previous report.
  if (terms.size() != names.size()) throw std::runtime_error(messages::reportLengths);
  for (const TermWrapper* wrapper : terms) {
    if (wrapper == nullptr || wrapper->term == nullptr) throw std::runtime_error(messages::emptyTerm);
    if (wrapper->term->env != this) throw std::runtime_error(messages::reportOtherEnvironment);
    if (!wrapper->term->deterministic) throw std::runtime_error(messages::reportDistribution);
  }
  reports.reportNames = names;
  reports.reportTerms = terms;
  reports.reportInterval = interval;
}

// ---- Starting point ----

bool readSolutionFile(double* array, int n, const char* path) {
  // A null path returns false and leaves errno untouched.
  if (path == nullptr) return false;
  InputFile file(path);
  // Only a failure to open returns false, with errno set from the file. Other problems go through
  // solutionFileError.
  if (file.state() == InputFile::State::cannotOpen) {
    errno = file.error();
    return false;
  }
  if (n < 0) solutionFileError(path, "negative number of decision variables");
  if (file.state() == InputFile::State::notRegular) solutionFileError(path, "not a regular file");
  // Example: n = 3 requires exactly 24 bytes.
  const std::size_t expected = static_cast<std::size_t>(n) * sizeof(double);
  if (file.size() != expected)
    solutionFileError(path, "it holds " + std::to_string(file.size()) + " bytes, but " + std::to_string(n) +
                                " decision variables need exactly " + std::to_string(expected));
  // Read into a buffer first: a failed read keeps the previous point.
  std::vector<double> buffer(static_cast<std::size_t>(n));
  char* out = reinterpret_cast<char*>(buffer.data());
  std::size_t done = 0;
  // Reads may return fewer bytes than asked, so the loop continues until all expected bytes have
  // arrived.
  while (done < expected) {
    const ssize_t got = file.read(out + done, expected - done);
    if (got < 0) solutionFileError(path, std::strerror(errno));
    if (got == 0) solutionFileError(path, "the file became shorter while it was read");
    done += static_cast<std::size_t>(got);
  }
  char extra;
  // One more byte is requested to detect a file that grew after its size was taken.
  const ssize_t more = file.read(&extra, 1);
  if (more < 0) solutionFileError(path, std::strerror(errno));
  if (more != 0) solutionFileError(path, "the file became longer while it was read");
  // The copy happens only after the full read; with n = 0 nothing is written to array.
  if (n > 0) std::memcpy(array, buffer.data(), expected);
  return true;
}

// ---- Slots without callers ----

bool safeEvalcheck(Env& env) {
  std::cout << "\n\nrunning safeEvalcheck\n";
  env.prepare();
  // Each variable moves to a random neighbour, then the change is propagated incrementally.
  for (OrselVariable* v : env.variables) v->setValue(neighbour(*v));
  env.propagate();
  std::vector<Value> incremental(env.composites.size());
  for (std::size_t k = 0; k < env.composites.size(); ++k)
    if (const auto* t = dynamic_cast<const Term*>(env.composites[k])) incremental[k] = t->current;
  // Every composite is marked dirty, so the full pass recomputes them all for comparison.
  for (std::size_t k = 0; k < env.composites.size(); ++k) env.markDirty(static_cast<int>(k));
  env.propagateFull();
  bool agree = true;
  for (std::size_t k = 0; k < env.composites.size(); ++k) {
    const auto* t = dynamic_cast<const Term*>(env.composites[k]);
    if (t == nullptr) continue;
    const Value& full = t->current;
    // Two values agree only when their undefined flags match and Value::equals holds. Composites
    // that are not Terms are skipped.
    const bool same = (full.undefined == 1) == (incremental[k].undefined == 1) && Value::equals(full, incremental[k]);
    if (same) continue;
    agree = false;
    std::cout << "term " << k << ": incremental " << incremental[k] << ", full " << full << "\n";
  }
  std::cout << std::flush;
  return agree;
}

double evaluatePenalty(Env& env, const double* point, bool /*check*/) {
  if (env.penalty.weightedPenalty == nullptr || env.penalty.weightedPenalty->term == nullptr)
    throw std::logic_error("evaluatePenalty: no weighted penalty was built");
  env.upToDate = false;
  const std::size_t n = env.variables.size();
  if (env.twin) {
    // With a twin, the point goes into the twin copies, and the result is read from the penalty's
    // first scenario term.
    for (std::size_t i = 0; i < n; ++i) env.variables[i]->setTwinValue(point[i]);
    env.twin->propagate();
    return env.penalty.weightedPenalty->firstScenarioTerm()->current.toDouble();
  }
  for (std::size_t i = 0; i < n; ++i) env.variables[i]->setValue(point[i]);
  env.propagate();
  return env.penalty.weightedPenalty->term->current.toDouble();
}

void updateConstraintWeights(Env& env) {
  const std::size_t n = std::min(env.penalty.constraintWeights.size(), env.posted.constraints.size());
  // The shrink applies only when the weights average more than 5 per constraint. Example: 2
  // constraints, total 12, and 2 penalty terms give share = 12 / 48 = 0.25, so weights 6 and 6
  // both become 1.375.
  if (env.penalty.weightTotal > 5.0 * static_cast<double>(env.posted.constraints.size())) {
    const double share =
        env.penalty.weightTotal / ((static_cast<double>(env.penalty.penaltyTerms.size()) + 1.0) * 16.0);
    for (double& w : env.penalty.constraintWeights) w = 0.1875 * w + share;
  }
  // Constraints whose current value exceeds 2 then have their weight multiplied by
  // weightGrowthFactor.
  for (std::size_t i = 0; i < n; ++i)
    if (env.posted.constraints[i]->term->current.toDouble() > 2.0)
      env.penalty.constraintWeights[i] *= env.penalty.weightGrowthFactor;
  recomputeWeightTotal(env);
}

void applyConstraintWeights(Env& env) {
  const std::size_t n = std::min(env.penalty.constraintWeights.size(), env.penalty.weightTerms.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Value w(env.penalty.constraintWeights[i]);
    env.penalty.weightTerms[i]->term->setValue(w);
    // The twin copies get the same weight so that both evaluations agree.
    for (Term* copy : env.penalty.weightTerms[i]->scenarioTerms) copy->setValue(w);
  }
}

void addObjectiveToPenalty(Env& env) {
  // The objective is added only when it is enabled and both the penalty and the objective exist.
  if (!env.penalty.objectiveInPenalty || env.penalty.weightedPenalty == nullptr || env.search.objective == nullptr ||
      env.search.objective->term == nullptr)
    return;
  // Example: 4 constraints scale the objective by 10 before it is added to the sum.
  const double weight = 2.5 * static_cast<double>(env.posted.constraints.size());
  TermWrapper* weighted = sumProdConstLeft(1, Value(weight), env.search.objective);
  env.penalty.weightedPenalty = makeSum(&env, {env.penalty.weightedPenalty, weighted});
}

bool buildWeightedPenalty(Env& env) {
  // With no constraints it returns false and builds nothing.
  if (env.posted.constraints.empty()) return false;
  env.penalty.weightTerms.clear();
  env.penalty.penaltyTerms.clear();
  for (TermWrapper* constraint : env.posted.constraints) {
    auto* weight = new TermWrapper(&env);
    // Each weight term starts at 1.0, matching constraintWeights below, so weightTotal starts at
    // the number of constraints.
    weight->term = new MutableData(&env, 0, Value(1.0));
    if (env.twin) {
      weight->scenarioTerms.push_back(new MutableData(env.twin.get(), 0, Value(1.0)));
      env.registerWrapper(weight);
    }
    env.penalty.weightTerms.push_back(weight);
    env.penalty.penaltyTerms.push_back(makeProduct(&env, {weight, constraint}));
  }
  env.penalty.weightedPenalty = makeSum(&env, env.penalty.penaltyTerms);
  env.penalty.constraintWeights.assign(env.posted.constraints.size(), 1.0);
  recomputeWeightTotal(env);
  return true;
}

void halveConstraintWeights(Env& env) {
  // Only the doubles change; the weight terms keep their old values until applyConstraintWeights
  // runs.
  for (double& w : env.penalty.constraintWeights) w *= 0.5;
  recomputeWeightTotal(env);
}

void resetConstraintWeights(Env& env) {
  std::fill(env.penalty.constraintWeights.begin(), env.penalty.constraintWeights.end(), 1.0);
  recomputeWeightTotal(env);
  applyConstraintWeights(env);
}

}  // namespace Tarvik_Impl
