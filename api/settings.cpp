// Search settings, the search-parameter table, reports and solution files.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "api/handles.h"
#include "api/messages.h"
#include "core/env.h"
#include "core/globals.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/reports.h"
#include "core/variables.h"
#include "search/solution_file.h"

namespace Tarvik {

namespace {

using Tarvik_Impl::ParameterTable;

const char* requirePath(const char* path, const char* where) {
  if (path == nullptr || *path == '\0') messages::failIn(where, messages::noPath);
  return path;
}

// A probability turns into a bias through the clamped logit, which maps NaN
// to NaN; an infinite or negative probability means nothing.
void requireProbability(double p, const char* where) {
  if (!std::isfinite(p) || p < 0.0) messages::failIn(where, messages::badProbability);
}

// A point read from a file becomes the start of the next search: a NaN or
// an infinity would leave the model undefined, and a value outside its
// variable's domain would start the search where it may not go. Bounds are
// taken with the tolerance a variable accepts for its start value. A
// categorical value is checked against the list the variable was built with:
// a point the model wrote may hold a value a removal took out since (a best
// point the search never moved off it, a restored start), and the next
// search moves it to an allowed one.
void requireDomainValues(const Tarvik_Impl::Env& e, const std::vector<double>& point, const char* path) {
  for (std::size_t i = 0; i < point.size() && i < e.variables.size(); ++i) {
    const auto fault =
        Dialectic::builtDomainFault(e.variables[i]->variable, point[i], Tarvik_Impl::comparisonTolerance);
    if (fault == Dialectic::DomainFault::none) continue;
    messages::fail(messages::solutionValueOutsideDomain(path, i + 1, point[i], static_cast<int>(fault)));
  }
}

// The predictors the single setters address.
using Block = Tarvik_Impl::ParameterTable::Block;
constexpr int block(Block b) { return static_cast<int>(b); }
constexpr int localBlockA = block(Block::improvementSize);
constexpr int localBlockB = block(Block::restartImprovementSize);
constexpr int globalBlock = block(Block::sweepSize);
constexpr int explorationBlock = block(Block::restartPerturbationLow);
constexpr int restartBlock = block(Block::restartPerturbationHigh);
constexpr int restartLikelihoodBlock = block(Block::returnToBest);

}  // namespace

// ---- Settings ----

void Env::seed(int seed) {
  Tarvik_Impl::Env& e = impl("Env::seed");
  e.search.seed = seed;
  Tarvik_Impl::seedGenerator(static_cast<std::uint32_t>(seed));
  if (e.twin) {
    e.twin->search.seed = seed;
    Tarvik_Impl::seedGenerator(static_cast<std::uint32_t>(seed));
  }
}

void Env::clean_solution(int maxIter) {
  Tarvik_Impl::Env& e = impl("Env::clean_solution");
  e.search.cleanSolution = true;
  e.search.cleanCount = maxIter;
}

void Env::prune_seeds() { impl("Env::prune_seeds").coordination.seedPruning = true; }

void Env::do_not_prune_seeds() { impl("Env::do_not_prune_seeds").coordination.seedPruning = false; }

void Env::set_parallel_coordination_parameters(double coordinationInterval, double initialCoordinationAfter) {
  const char* where = "Env::set_parallel_coordination_parameters";
  Tarvik_Impl::Env& e = impl(where);
  // The first-coordination time takes any finite value: zero or less selects
  // the default schedule (-1 is the default).
  if (!std::isfinite(coordinationInterval) || coordinationInterval < 0.0)
    messages::failIn(where, messages::badCoordinationInterval);
  if (!std::isfinite(initialCoordinationAfter))
    messages::failIn(where, messages::badInitialCoordinationTime);
  e.coordination.coordinationInterval = coordinationInterval;
  e.coordination.initialCoordinationAfter = initialCoordinationAfter;
}

long Env::get_number_evaluations() const {
  return static_cast<long>(impl("Env::get_number_evaluations").evaluationCount());
}

// ---- Parameters ----

void Env::set_default_parameters(const std::vector<double>& probabilities) {
  const char* where = "Env::set_default_parameters";
  Tarvik_Impl::Env& e = impl(where);
  const std::size_t n = ParameterTable::blockCount;
  for (std::size_t k = 0; k < std::min(n, probabilities.size()); ++k) requireProbability(probabilities[k], where);
  // Entries past the fifteenth are ignored; fewer are refused by the table.
  if (probabilities.size() > n)
    e.search.parameters.setDefaultProbabilities(std::vector<double>(probabilities.begin(), probabilities.begin() + n));
  else
    e.search.parameters.setDefaultProbabilities(probabilities);
}

namespace {

// Every probability is checked before any block changes.
void setBlockProbabilities(Tarvik_Impl::Env& e, const char* where,
                           std::initializer_list<std::pair<int, double>> settings) {
  for (const auto& [block, probability] : settings) requireProbability(probability, where);
  for (const auto& [block, probability] : settings) e.search.parameters.setBias(block, probability);
}

}  // namespace

void Env::set_local_improvement_size(double probability) {
  const char* where = "Env::set_local_improvement_size";
  setBlockProbabilities(impl(where), where, {{localBlockA, probability}, {localBlockB, probability}});
}

void Env::set_global_improvement_size(double probability) {
  const char* where = "Env::set_global_improvement_size";
  setBlockProbabilities(impl(where), where, {{globalBlock, probability}});
}

void Env::set_exploration_size(double exploration, double restart) {
  const char* where = "Env::set_exploration_size";
  setBlockProbabilities(impl(where), where, {{explorationBlock, exploration}, {restartBlock, restart}});
}

void Env::set_restart_likelihood(double probability) {
  const char* where = "Env::set_restart_likelihood";
  setBlockProbabilities(impl(where), where, {{restartLikelihoodBlock, probability}});
}

std::vector<double> Env::get_parameters() const {
  const Tarvik_Impl::Env& e = impl("Env::get_parameters");
  std::vector<double> values = e.search.parameters.reportedParameters();
  values.resize(static_cast<std::size_t>(e.search.parameterCount), 0.0);
  e.search.parameters.writeReport(std::cout);
  std::cout.flush();
  return values;
}

void Env::set_parameters(const char* path) {
  const char* where = "Env::set_parameters";
  Tarvik_Impl::Env& e = impl(where);
  e.readParameterFile(requirePath(path, where));
  e.search.parameterCount = ParameterTable::parameterCount;
}

void Env::set_parameters(const std::vector<double>& values) {
  Tarvik_Impl::Env& e = impl("Env::set_parameters");
  e.search.parameters.setFromList(values);
  e.search.parameterCount = ParameterTable::parameterCount;
}

// ---- Reports ----

void Env::set_report(double interval, const std::vector<Term>& terms, const std::vector<std::string>& names) {
  const char* where = "Env::set_report";
  Tarvik_Impl::Env& e = impl(where);
  if (terms.size() != names.size())
    messages::fail(messages::reportListsDiffer);
  // The search compares CPU times against the last report plus the interval.
  if (!std::isfinite(interval) || interval < 0.0)
    messages::fail(messages::badReportInterval);
  e.setReport(interval, own(terms, where), names);
}

// ---- Solution files ----

void Env::initialize_solution(const char* path) {
  const char* where = "Env::initialize_solution";
  Tarvik_Impl::Env& e = impl(where);
  requirePath(path, where);
  std::cout << messages::readingInitialSolution;
  const int n = static_cast<int>(e.variableTerms.size());
  std::vector<double> point(static_cast<std::size_t>(n));
  std::cout << messages::readingInitialFrom(path) << std::flush;
  // The previous point stays until the new one has been read completely.
  try {
    if (!Tarvik_Impl::readSolutionFile(point.data(), n, path)) {
      const int error = errno;
      messages::fail(messages::unreadableSolutionFile(path, std::strerror(error)));
    }
    requireDomainValues(e, point, path);
    // As a peer's record is before a search adopts it: integers rounded, then
    // every permutation group checked whole.
    for (std::size_t i = 0; i < point.size(); ++i)
      if (Dialectic::Variable::isIntegerKind(e.variables[i]->variable.kind)) point[i] = std::round(point[i]);
    if (!e.isPermutationFeasible(point.data())) messages::fail(messages::solutionNotAPermutation(path));
  } catch (const std::runtime_error&) {
    std::cout << messages::couldNotReadInitialSolution << std::flush;
    throw;
  }
  e.search.initialPoint.swap(point);
  e.search.initialPointTerms = e.variableTerms;
  e.search.noInitialPoint = false;
}

void Env::write_solution(const char* path) const {
  const char* where = "Env::write_solution";
  Tarvik_Impl::Env& e = impl(where);
  Dialectic::writeSolutionFile(e, requirePath(path, where));
}

}  // namespace Tarvik
