// Dispatchers with a body of their own: the calls that do more than forward
// to one member of the handle classes. The registration units bind them.
#pragma once

#include <vector>

#include "api/handles.h"

namespace Tarvik::dispatch {

// ---- Optimisation calls (optimize.cpp) ----
// Each sends std::cout to sys.stdout for the whole call, makes the target
// the environment's objective and runs the search; returns the objective
// value reached.
double minimize(Env& env, const Term& target, double timeLimit, double lowerBound);
double minimizeDet(Env& env, const Term& target, long stepLimit, double lowerBound);
double maximize(Env& env, const Term& target, double timeLimit, double upperBound);
double maximizeDet(Env& env, const Term& target, long stepLimit, double upperBound);
// The multi-objective calls: without factors every objective weighs the
// same, with them in proportion to its factor. Return the combined target's
// final value (1000 when every objective is at its excellent level).
double multiObjective(Env& env, std::vector<Term> objectives, std::vector<double> fair, std::vector<double> excellent,
                      std::vector<bool> directionMax, double timeLimit);
double multiObjectiveDet(Env& env, std::vector<Term> objectives, std::vector<double> fair,
                         std::vector<double> excellent, std::vector<bool> directionMax, long stepLimit);
double multiObjective(Env& env, std::vector<Term> objectives, std::vector<double> fair, std::vector<double> excellent,
                      std::vector<bool> directionMax, std::vector<double> factors, double timeLimit);
double multiObjectiveDet(Env& env, std::vector<Term> objectives, std::vector<double> fair,
                         std::vector<double> excellent, std::vector<bool> directionMax, std::vector<double> factors,
                         long stepLimit);

// ---- Truth test, value assignment, evaluation (evaluation.cpp) ----
// Always raises: a term has no truth value.
bool termTruth(const Term& term);
// Write the value into the term and its scenario copies; with `evaluate`
// the model is brought up to date. std::cout goes to sys.stdout.
void setValue(const Term& term, double value, bool evaluate);
void setValue(const Term& term, long value, bool evaluate);
void setValue(const Term& term, bool value, bool evaluate);
// Evaluates the whole model (choosing the scenario window first when a
// stochastic environment has none yet). std::cout goes to sys.stdout.
void evaluate(Env& env);

// ---- Decision variables (variables.cpp) ----
// The categorical form with a list of allowed values and a start value,
// under redirection of std::cout.
Term categoricalRedirected(Env& env, double low, double high, const std::vector<long>& allowed, double init);

}  // namespace Tarvik::dispatch
