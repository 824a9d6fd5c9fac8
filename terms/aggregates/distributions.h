// Distributions of stochastic data: candidate samples are drawn, laid out
// over the scenarios in stratified blocks (drawSamples) and kept as random
// data (randomData). Every builder checks its parameters before it draws; the
// missing twin of a deterministic environment is found by randomData, after
// the draws, so a refused call has still advanced the process-wide generator.
#pragma once

#include <vector>

#include "core/term_wrapper.h"

namespace Tarvik_Impl {

class Env;

// Stratified layout of m sorted samples over n scenarios (n = m when count
// <= 0) for a window of k: the sorted samples are cut into k strata, and every
// block of k consecutive scenarios starting at a multiple of k holds one value
// of every stratum, in random order; the scenarios after the last full block
// hold the surplus, shuffled. Each entry is the position in sorted order of
// the sample scenario i takes, or -1 where no sample reaches (n > m).
// Draws from the process-wide generator: strata, blocks, tail.
std::vector<int> stratifiedLayout(int sampleCount, int count, int window);

// drawSamples: the samples sorted (reals with NaN last, false before true)
// and laid out by stratifiedLayout with env's window; unreached scenarios
// hold 0 (false).
std::vector<long> drawSamples(const Env& env, std::vector<long> samples, int count);
std::vector<double> drawSamples(const Env& env, std::vector<double> samples, int count);
std::vector<bool> drawSamples(const Env& env, std::vector<bool> samples, int count);

// ---- Builders drawing on a generator of their own (seeded by one draw of
// the process-wide generator in [0, 1000000]); max(N, 100) candidates ----

// mean + z stdev, z standard normal; the second form clamps into [low, high]
// (high wins when low > high).
TermWrapper* normal(Env& env, double mean, double stdev);
TermWrapper* normal(Env& env, double mean, double stdev, double low, double high);
// Poisson counts capped at floor(upper), as reals; a mean that is not
// positive gives 0.
TermWrapper* poisson(Env& env, double mean, double upper);
// Chi-squared with dof > 0 degrees of freedom (refused otherwise).
TermWrapper* chi2(Env& env, double dof);
// Gamma(shape) x scale clamped into [0, upper]; shape and scale at least 1e-8.
TermWrapper* gamma(Env& env, double shape, double scale, double upper);
// Binomial counts as integers; p <= 0 (or no trials) gives 0, p >= 1 the
// trial count. Trials beyond the 32-bit range are refused.
TermWrapper* binomial(Env& env, double p, long trials);

// ---- Builders drawing their candidates from the process-wide generator,
// one draw (u = output / 2^32) per candidate unless stated ----

// Integers uniform in [low, high]; low everywhere when low >= high.
TermWrapper* discreteUniform(Env& env, long low, long high);
// Reals uniform in [low, high); low everywhere when low >= high. Bounds must be finite.
TermWrapper* continuousUniform(Env& env, double low, double high);
// -ln(1 - u) / lambda clamped to low, then to high; max(N, 1000) candidates.
TermWrapper* continuousExponential(Env& env, double lambda, double low, double high);
// The same rounded down, with low rounded up and high down first; integers.
TermWrapper* discreteExponential(Env& env, double lambda, double low, double high);
// 1 with probability p, else 0; p in [0, 1].
TermWrapper* bernoulli(Env& env, double p);
// Triangular over [a, b] with the mode in [a, b], a < b.
TermWrapper* triangular(Env& env, double a, double b, double mode);
// values[i] with probability weights[i] / sum; the weights non-negative, not
// all (nearly) zero, one per value.
TermWrapper* categorical(Env& env, const std::vector<double>& weights, const std::vector<long>& values);
TermWrapper* categorical(Env& env, const std::vector<double>& weights, const std::vector<double>& values);
TermWrapper* categorical(Env& env, const std::vector<double>& weights, const std::vector<bool>& values);

}  // namespace Tarvik_Impl
