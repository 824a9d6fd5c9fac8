// The optimise entries on small models: phases, status, determinism,
// errors and progress lines.
#include <cmath>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/variables.h"
#include "fixtures.h"
#include "search/optimize.h"
#include "search/predictors.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Binary;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;

// Standard output of one call.
std::string captured(const std::function<void()>& call) {
  // Swaps the buffer behind std::cout so everything the call prints lands in the string stream
  // instead of the terminal.
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  try {
    call();
  } catch (...) {
    // The old buffer goes back before rethrowing; otherwise std::cout would keep pointing at the
    // buffer of the local stream, which unwinding destroys.
    std::cout.rdbuf(old);
    throw;
  }
  std::cout.rdbuf(old);
  return out.str();
}

// No progress lines in the middle of the test output.
void quiet(Env& env) { env.reports.reportInterval = 1e12; }

TermWrapper* constant(Env& env, double v) { return Tarvik_Impl::makeConstant(&env, Value(v)); }

// sum of w_i x v_i
TermWrapper* linear(Env& env, const std::vector<TermWrapper*>& vars, const std::vector<double>& w) {
  // Each part is the variable scaled by its weight, so w must hold at least as many entries as
  // vars; w[i] is read for every variable.
  std::vector<TermWrapper*> parts;
  for (std::size_t i = 0; i < vars.size(); ++i)
    parts.push_back(Tarvik_Impl::sumProdConstLeft(1, Value(w[i]), vars[i]));
  return Tarvik_Impl::makeSum(&env, parts);
}

std::vector<double> pointOf(Env& env) {
  std::vector<double> p;
  // Values are read by variable index, so p[i] belongs to the i-th variable index.
  for (int i = 0; i < static_cast<int>(env.variables.size()); ++i) p.push_back(env.variableValue(i));
  return p;
}

// A progress line: "At step N" or "At time D.DDDDDD", then ": Objective = [-]D.DDDDDD;
// Status = Feasible" or "... Infeasible (score = D.DDDDDD%)", then "; Evaluations = N".
bool isProgressLine(const std::string& line, bool timed) {
  // The parser walks one cursor, at, through the line; each helper consumes text only as far as it
  // matches and reports whether it matched.
  std::size_t at = 0;
  auto text = [&](const char* t) {
    const std::string piece(t);
    // A failed comparison leaves at unchanged, so a second alternative can be tried from the same
    // place, as with "Feasible" and "Infeasible" below.
    if (line.compare(at, piece.size(), piece) != 0) return false;
    at += piece.size();
    return true;
  };
  auto digits = [&] {
    const std::size_t from = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    return at > from;
  };
  auto fixed = [&] {
    // Accepts an optional minus, whole digits, a dot and exactly six fractional digits:
    // "-4.000000" passes, "0.25" fails on the digit count.
    if (at < line.size() && line[at] == '-') ++at;
    const std::size_t whole = at;
    if (!digits() || !text(".")) return false;
    const std::size_t from = at;
    return digits() && at - from == 6 && at > whole;
  };
  // Timed lines need a fixed-point time and untimed lines a plain integer step; "At step
  // 12.000000" fails because digits stops at "12" and the dot does not match ": Objective = ".
  if (!(timed ? text("At time ") && fixed() : text("At step ") && digits())) return false;
  if (!text(": Objective = ") || !fixed() || !text("; Status = ")) return false;
  if (!text("Feasible") && !(text("Infeasible (score = ") && fixed() && text("%)"))) return false;
  // The cursor must end exactly at the end of the line, so any trailing text rejects it.
  return text("; Evaluations = ") && digits() && at == line.size();
}

// The predictors live for exactly one optimisation.
bool learnersReleased() { return Dialectic::Learners::liveCount() == 0; }

// ---- Without decision variables, and misuse: no search runs ----

TEST(Optimize, ModelWithoutDecisionVariablesEvaluatesOnce) {
  // The objective is the constant 7 - 2, so every case returns 5; only the single constraint 2 <=
  // bound decides the status, and 2 <= 1 is violated.
  struct Case {
    const char* what;
    double bound;  // of the one constraint 2 <= bound; none when NaN
    int status;
  } cases[] = {
      {"no constraints", std::nan(""), Tarvik::optimal},
      {"satisfied constraint", 3.0, Tarvik::optimal},
      {"violated constraint", 1.0, Tarvik::infeasibleProblem},
  };
  for (const Case& c : cases) {
    Env env(nullptr, nullptr, false);
    env.search.objective = Tarvik_Impl::binaryOp(Binary::Difference, constant(env, 7.0), constant(env, 2.0));
    if (!std::isnan(c.bound)) env.enforceLeq(constant(env, 2.0), constant(env, c.bound), "c");
    // As these tests use it, the call takes a target value for the objective, a maximise flag and
    // a limit.
    const double o = Dialectic::optimizeDet(env, Value(0.0), false, 1000.0);
    EXPECT_DOUBLE_EQ(o, 5.0) << c.what;
    EXPECT_EQ(env.status, c.status) << c.what;
    // One evaluation, with no score term left behind, shows that no search ran for a model without
    // decision variables.
    EXPECT_EQ(env.evaluationCount(), 1) << c.what;
    EXPECT_EQ(env.search.score, nullptr) << c.what;
    EXPECT_TRUE(learnersReleased()) << c.what;
  }
}

TEST(Optimize, MisuseIsRefusedBeforeAnythingChanges) {
  Env env(nullptr, nullptr, false);
  auto* x = env.addVariable(0, true, 0.0, 5.0, 1.0);
  env.addVariable(0, true, 0.0, 5.0, 1.0);
  env.search.objective = x;
  // Two variables but a one-value start point, which the call must refuse with the exact message
  // below.
  env.search.initialPoint = {1.0};  // one value for two variables
  env.search.noInitialPoint = false;
  EXPECT_EQ(test_fixtures::messageOf([&] { Dialectic::optimizeDet(env, Value(0.0), false, 100.0); }),
            "The initial solution holds 1 values, but the model has 2 decision variables.\n");
  // The refused call leaves the start-point flag as the test set it.
  EXPECT_FALSE(env.search.noInitialPoint);
  env.search.noInitialPoint = true;
  // With the start point switched off, the NaN limit is the misuse; only the fact that something
  // was thrown is checked, not its text.
  EXPECT_NE(test_fixtures::messageOf([&] { Dialectic::optimizeDet(env, Value(0.0), false, std::nan("")); }),
            "(no exception)");
  env.search.objective = nullptr;
  EXPECT_NE(test_fixtures::messageOf([&] { Dialectic::optimize(env, Value(0.0), false, 1.0); }), "(no exception)");
  // None of the three refused calls touched the seed, the status or the evaluation count, and no
  // predictors are left alive.
  EXPECT_EQ(env.search.seed, 12177);  // not even reseeded
  EXPECT_EQ(env.status, Tarvik::unoptimized);
  EXPECT_EQ(env.evaluationCount(), 0);
  EXPECT_TRUE(learnersReleased());
}

TEST(Optimize, UndefinedObjectiveIsMalformedAndReleasesTheCall) {
  // Each expected message is a case's code followed by this tail, for example "S4: Term value is
  // undefined!...".
  const std::string tail =
      ": Term value is undefined!\nAn objective or constraint is malformed and cannot be evaluated for all allowed "
      "variable settings\n";
  struct Case {
    const char* what;
    bool constrained;
    double pole;  // the objective is 1 / (x - pole), undefined at x = pole
    double start;
    const char* code;
  } cases[] = {
      // the objective is read after the start point: S1
      {"constrained, undefined at the start", true, 2.0, 2.0, "S1"},
      // the score is the objective: the checked start-point evaluation meets it
      {"unconstrained, undefined at the start", false, 2.0, 2.0, "S3"},
      // a trial of the search meets it
      {"unconstrained, undefined at one trial point", false, 3.0, 5.0, "S4"},
  };
  for (const Case& c : cases) {
    Env env(nullptr, nullptr, false);
    quiet(env);
    auto* x = env.addVariable(1, true, 0.0, 5.0, c.start);
    env.search.objective = Tarvik_Impl::binaryOp(Binary::Quotient, constant(env, 1.0),
                                                 Tarvik_Impl::binaryOpConstRight(Binary::Difference, x, Value(c.pole)));
    if (c.constrained) env.enforceLeq(x, constant(env, 4.0), "cap");
    EXPECT_EQ(test_fixtures::messageOf([&] { Dialectic::optimizeDet(env, Value(-100.0), false, 20000.0); }),
              c.code + tail)
        << c.what;
    // Even after the exception the call clears its score term, its feasibility phase and its
    // predictors.
    EXPECT_EQ(env.status, Tarvik::malformed) << c.what;
    EXPECT_TRUE(learnersReleased()) << c.what;
    EXPECT_EQ(env.search.score, nullptr) << c.what;
    EXPECT_FALSE(env.search.feasibilityPhase) << c.what;
  }
}

TEST(Optimize, StartAtTheBoundEndsAtOnce) {
  // No move is needed: the first target test ends the only run.
  for (const bool maximize : {false, true}) {
    Env env(nullptr, nullptr, false);
    auto* x = env.addVariable(0, true, -5.0, 5.0, 2.0);
    // From x = 2 the objective is (2 - 1)^2 = 1; minimising to the target 1 or maximising to the
    // target 0.5 both count as reached at the start.
    env.search.objective = Tarvik_Impl::binaryOpConstRight(Binary::SquaredDifference, x, Value(1.0));  // 1 at x = 2
    const double o = Dialectic::optimizeDet(env, Value(maximize ? 0.5 : 1.0), maximize, 1000.0);
    EXPECT_DOUBLE_EQ(o, 1.0);
    EXPECT_EQ(env.status, Tarvik::bounded) << maximize;
    // The variable keeps its start value and the seed stays put without a process id.
    EXPECT_DOUBLE_EQ(env.variableValue(0), 2.0);
    EXPECT_EQ(env.search.seed, 12177);
  }
}

TEST(Optimize, SeedMovesOnWithAProcessId) {
  // A coordinated process needs an exchange directory.
  char base[] = "/tmp/uptarvik-seed-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so base then names the directory that is created.
  ASSERT_NE(mkdtemp(base), nullptr);
  setenv("TarvikPath", base, 1);
  {
    Env env(nullptr, nullptr, false);
    env.coordination.processID = 2;
    env.search.objective = constant(env, 1.0);
    Dialectic::optimizeDet(env, Value(0.0), false, 10.0);
    // With process id 2 every call moves the seed on by the same step: 12177 to 12191, then to
    // 12205.
    EXPECT_EQ(env.search.seed, 12191);
    Dialectic::optimizeDet(env, Value(0.0), false, 10.0);
    EXPECT_EQ(env.search.seed, 12205);
  }
  // The variable and the directory are removed so later tests see no exchange directory.
  unsetenv("TarvikPath");
  std::filesystem::remove_all(base);
}

// ---- Searches (these need the moves) ----

TEST(Optimize, ConvexQuadraticReachesItsMinimum) {
  Env env(nullptr, nullptr, false);
  quiet(env);
  // All three variables start at 8, away from their centres, so the search must move each of them.
  const std::vector<double> centre = {1.5, -2.25, 0.3};
  std::vector<TermWrapper*> parts;
  for (double c : centre)
    parts.push_back(Tarvik_Impl::binaryOpConstRight(Binary::SquaredDifference, env.addVariable(0, true, -10.0, 10.0, 8.0),
                                                    Value(c)));
  env.search.objective = Tarvik_Impl::makeSum(&env, parts);
  const double o = Dialectic::optimizeDet(env, Value(-1.0), false, 20000.0);
  // A sum of squares cannot go below zero, which is why o is bounded below and why the target -1
  // leaves the run to its limit.
  EXPECT_LT(o, 1e-6);
  EXPECT_GE(o, 0.0);
  EXPECT_EQ(env.status, Tarvik::timeout);  // the bound -1 cannot be reached
  const std::vector<double> p = pointOf(env);
  for (std::size_t i = 0; i < centre.size(); ++i) EXPECT_NEAR(p[i], centre[i], 1e-3);
}

TEST(Optimize, IntegerModelReachesItsOptimum) {
  // maximise 5a + 4b + 3c subject to 2a + 3b + c <= 7, a, b, c in 0..4
  double optimum = -1;
  // Brute force over all 125 integer points gives the optimum, 19 at a = 2, b = 0, c = 3 with
  // weight 7.
  for (int a = 0; a <= 4; ++a)
    for (int b = 0; b <= 4; ++b)
      for (int c = 0; c <= 4; ++c)
        if (2 * a + 3 * b + c <= 7) optimum = std::max(optimum, 5.0 * a + 4.0 * b + 3.0 * c);
  struct Case {
    double bound;
    int status;
  } cases[] = {{1000.0, Tarvik::timeout}, {optimum, Tarvik::bounded}};
  std::int64_t evaluations[2];
  for (int i = 0; i < 2; ++i) {
    Env env(nullptr, nullptr, false);
    quiet(env);
    std::vector<TermWrapper*> v;
    for (int k = 0; k < 3; ++k) v.push_back(env.addVariable(1, true, 0.0, 4.0, 0.0));
    env.search.objective = linear(env, v, {5, 4, 3});
    // The weight constraint uses the same three variables in the same order as the objective.
    env.enforceLeq(linear(env, v, {2, 3, 1}), constant(env, 7.0), "weight");
    const double o = Dialectic::optimizeDet(env, Value(cases[i].bound), true, 20000.0);
    EXPECT_DOUBLE_EQ(o, optimum);
    const std::vector<double> p = pointOf(env);
    EXPECT_LE(2 * p[0] + 3 * p[1] + p[2], 7.0);
    EXPECT_DOUBLE_EQ(5 * p[0] + 4 * p[1] + 3 * p[2], optimum);
    EXPECT_EQ(env.status, cases[i].status);
    evaluations[i] = env.evaluationCount();
  }
  EXPECT_LT(evaluations[1], evaluations[0]);  // the reached bound ends the search early
}

TEST(Optimize, ConstrainedModelPassesFeasibilityThenImproves) {
  // minimise x + 2y subject to x + y >= 4, x <= 3; start infeasible at (0, 0)
  Env env(nullptr, nullptr, false);
  quiet(env);
  auto* x = env.addVariable(0, true, 0.0, 10.0, 0.0);
  auto* y = env.addVariable(0, true, 0.0, 10.0, 0.0);
  // Minimising x + 2y on x + y >= 4 and x <= 3 means y = 4 - x and an objective of 8 - x, so x = 3
  // gives 5 at (3, 1).
  env.search.objective = linear(env, {x, y}, {1, 2});
  env.enforceGeq(linear(env, {x, y}, {1, 1}), constant(env, 4.0), "demand");
  env.enforceLeq(x, constant(env, 3.0), "cap");
  // The start (0, 0) breaks the demand constraint, so the search has to reach feasibility before
  // it can improve.
  const double o = Dialectic::optimizeDet(env, Value(5.0), false, 30000.0);  // optimum 5 at (3, 1)
  EXPECT_NE(env.status, Tarvik::infeasibleSolution);
  const std::vector<double> p = pointOf(env);
  EXPECT_GE(p[0] + p[1], 4.0 - 1e-6);
  EXPECT_LE(p[0], 3.0 + 1e-6);
  EXPECT_LT(o, 5.01);
  EXPECT_DOUBLE_EQ(o, p[0] + 2 * p[1]);
  // Reaching the target 5 means bounded, falling short means timeout; both are allowed here.
  EXPECT_EQ(env.status, o <= 5.0 ? Tarvik::bounded : Tarvik::timeout);
  EXPECT_FALSE(env.search.feasibilityPhase);
  // The feasibility data built for the call are gone once it returns.
  EXPECT_TRUE(env.search.scoreTerms.empty());
  // The call's target term went with the call.
  EXPECT_TRUE(env.search.boundTerms.empty());
  EXPECT_EQ(env.search.violationSum, nullptr);
}

TEST(Optimize, ContradictoryConstraintsAreListed) {
  Env env(nullptr, nullptr, false);
  quiet(env);
  auto* x = env.addVariable(0, true, 0.0, 10.0, 5.0);
  env.search.objective = x;
  // low (x <= 1) and high (x >= 2) cannot both hold, while roomy (x <= 9) holds at every point
  // between them.
  env.enforceLeq(x, constant(env, 1.0), "low");
  env.enforceGeq(x, constant(env, 2.0), "high");
  env.enforceLeq(x, constant(env, 9.0), "roomy");
  const std::string out = captured([&] { Dialectic::optimizeDet(env, Value(0.0), false, 3000.0); });
  EXPECT_EQ(env.status, Tarvik::infeasibleSolution);
  const std::size_t list = out.find("The following constraints are infeasible:\n");
  ASSERT_NE(list, std::string::npos) << out;
  // 42 is the length of the header including its newline, so names is exactly what follows it,
  // here a single name.
  const std::string names = out.substr(list + 42);
  // one of the two contradicting constraints stays violated, the roomy one never
  EXPECT_TRUE(names == "low\n" || names == "high\n") << names;
  EXPECT_TRUE(learnersReleased());
}

TEST(Optimize, SameSeedSameRun) {
  struct Outcome {
    std::vector<double> point;
    double objective;
    std::int64_t evaluations;
  };
  // Six variables alternate between kind 0 and kind 1 and start at 9; their sum of 54 breaks the
  // budget of 12, so every run starts infeasible.
  auto solve = [](int seed) {
    Env env(nullptr, nullptr, false);
    quiet(env);
    std::vector<TermWrapper*> v;
    for (int i = 0; i < 6; ++i) v.push_back(env.addVariable(i % 2, true, 0.0, 9.0, 9.0));
    std::vector<TermWrapper*> parts;
    for (int i = 0; i < 6; ++i)
      parts.push_back(Tarvik_Impl::binaryOpConstRight(Binary::SquaredDifference, v[i], Value(1.3 * i)));
    env.search.objective = Tarvik_Impl::makeSum(&env, parts);
    env.enforceLeq(linear(env, v, {1, 1, 1, 1, 1, 1}), constant(env, 12.0), "budget");
    env.search.seed = seed;
    const double o = Dialectic::optimizeDet(env, Value(-1.0), false, 5000.0);
    return Outcome{pointOf(env), o, env.evaluationCount()};
  };
  // Two runs with the same seed must agree exactly on point, objective and evaluation count.
  const Outcome a = solve(4242), b = solve(4242);
  EXPECT_EQ(a.point, b.point);
  EXPECT_EQ(a.objective, b.objective);
  EXPECT_EQ(a.evaluations, b.evaluations);
  // More than one evaluation shows that a search actually ran, so the comparison is not trivially
  // true.
  EXPECT_GT(a.evaluations, 1);
}

TEST(Optimize, ProgressLines) {
  ASSERT_TRUE(isProgressLine("At time 0.250000: Objective = -4.000000; Status = Infeasible (score = 50.000000%); "
                             "Evaluations = 12",
                             true));
  // A step must be an integer, so this fixed-point step is rejected.
  ASSERT_FALSE(isProgressLine("At step 12.000000: Objective = 1.000000; Status = Feasible; Evaluations = 1", false));
  for (const bool timed : {false, true}) {
    Env env(nullptr, nullptr, false);
    auto* x = env.addVariable(0, true, 0.0, 10.0, 0.0);
    auto* y = env.addVariable(1, true, 0.0, 10.0, 0.0);
    env.search.objective = linear(env, {x, y}, {1, 3});
    env.enforceGeq(linear(env, {x, y}, {1, 1}), constant(env, 4.0), "demand");
    // Reports every 0.02 in the timed run and every 200 in the untimed one, each followed by the
    // value of x under the name "x".
    env.setReport(timed ? 0.02 : 200.0, {x}, {"x"});
    const std::string out = captured([&] {
      if (timed)
        Dialectic::optimize(env, Value(-1.0), false, 0.2);
      else
        Dialectic::optimizeDet(env, Value(-1.0), false, 3000.0);
    });
    std::istringstream lines(out);
    std::string line;
    int progress = 0;
    while (std::getline(lines, line)) {
      // rfind with position 0 only tests whether the line starts with "At ".
      if (line.rfind("At ", 0) == 0) {
        ++progress;
        EXPECT_TRUE(isProgressLine(line, timed)) << line;
      } else {
        EXPECT_EQ(line.rfind("\tx = ", 0), 0u) << line;  // the report block follows each line
      }
    }
    // More than one progress line proves the report fired repeatedly during the run.
    EXPECT_GT(progress, 1) << out;
  }
}

}  // namespace
