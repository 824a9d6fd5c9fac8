// Variable choice with priorities and blocks, alone and inside seeded
// step-limited searches, reproduces recorded runs exactly. Python cannot
// record priorities or blocks, so these runs are pinned here.
//
// The fixture tests/golden/selection_runs.txt was written by this test's
// generator mode from the engine before its variable choice and search loop
// were reworked for speed:
//
//     UPTARVIK_WRITE_GOLDEN=1 ./engine_tests --gtest_filter='GoldenSelection.*'
//
// Rewrite it only for a deliberate change of the draws or the search.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/random.h"
#include "core/variables.h"

#include "search/optimize.h"
#include "tests/cpp/fixtures.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Binary;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;
using test_fixtures::dataWrapper;

const std::string fixturePath = std::string(UPTARVIK_TESTS_DIR) + "/golden/selection_runs.txt";

std::string exact(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

double pseudo(unsigned& state) {
  state = 1103515245u * state + 12345u;
  return static_cast<double>(state >> 8) / 16777216.0;
}

// n variables of three kinds; priorities of every form (none, one data term,
// a sum of two, a term over a variable) and blocks (none, one condition over
// a variable, a disjunction of two).
struct Model {
  Env env;
  std::vector<TermWrapper*> vars;
  std::vector<TermWrapper*> blockData;

  Model(int n, bool stochastic, bool priorities, bool blocks) : env(nullptr, nullptr, stochastic) {
    unsigned state = 17;
    for (int i = 0; i < n; ++i) {
      const int kind = i % 3;
      vars.push_back(kind == 0 ? env.addVariable(0, true, -4.0, 4.0, 3.0)
                               : env.addVariable(kind, true, 0.0, kind == 1 ? 9.0 : 2.0, 1.0));
    }
    for (int i = 0; i < n && priorities; ++i) {
      auto& list = env.choice.priorityLists[env.variableTerms[i]];
      switch (i % 4) {
        case 0: break;
        case 1: list.push_back(dataWrapper(env, Value(10.0 * pseudo(state)))); break;
        case 2:
          list.push_back(dataWrapper(env, Value(static_cast<long>(i % 7))));
          list.push_back(dataWrapper(env, Value(3.0 * pseudo(state))));
          break;
        default: list.push_back(Tarvik_Impl::binaryOpConstRight(Binary::AbsoluteDifference, vars[i], Value(1.0)));
      }
    }
    for (int i = 0; i < n && blocks; ++i) {
      auto& list = env.choice.blockLists[env.variableTerms[i]];
      if (i % 5 == 1) list.push_back(Tarvik_Impl::binaryOpConstRight(Binary::Greater, vars[(i + 1) % n], Value(2.5)));
      if (i % 7 == 3) {
        blockData.push_back(dataWrapper(env, Value(false)));
        list.push_back(blockData.back());
        list.push_back(Tarvik_Impl::binaryOpConstRight(Binary::Less, vars[(i + 3) % n], Value(-3.5)));
      }
    }
    // Objective: a sum of squared distances to pseudo-random targets, one
    // linear capacity constraint.
    std::vector<TermWrapper*> parts, row;
    for (int i = 0; i < n; ++i) {
      parts.push_back(Tarvik_Impl::binaryOpConstRight(Binary::SquaredDifference, vars[i], Value(4.0 * pseudo(state))));
      row.push_back(Tarvik_Impl::sumProdConstLeft(1, Value(1.0 + pseudo(state)), vars[i]));
    }
    env.search.objective = Tarvik_Impl::makeSum(&env, parts);
    env.enforceLeq(Tarvik_Impl::makeSum(&env, row), Tarvik_Impl::makeConstant(&env, Value(0.4 * n)), "capacity");
    env.prepare();
    env.propagateScenarios(false);
  }
};

// Every selection of a fixed schedule of (nPriority, nRandom) requests,
// with block data and variable values changing between them.
std::vector<std::string> selections(bool stochastic, bool priorities, bool blocks) {
  Model m(47, stochastic, priorities, blocks);
  Tarvik_Impl::seedGenerator(4242);
  std::vector<std::string> lines;
  const int requests[][2] = {{3, 0}, {0, 3}, {8, 0}, {0, 8}, {2, 3}, {1, 0}, {20, 0}, {40, 0}, {0, 60}, {5, 5}};
  unsigned state = 99;
  for (int round = 0; round < 40; ++round) {
    for (const auto& r : requests) {
      std::ostringstream line;
      line << "select " << r[0] << ' ' << r[1] << ':';
      for (const int v : m.env.selectVariables(r[0], r[1], false)) line << ' ' << v;
      lines.push_back(line.str());
    }
    // Values and blocks move so that priorities and block states change.
    for (int k = 0; k < 5; ++k) {
      const int i = static_cast<int>(pseudo(state) * 47.0);
      const Tarvik_Impl::OrselVariable* v = m.env.variables[i];
      const double x = v->variable.lower + pseudo(state) * v->variable.width;
      m.env.setVariable(i, x);
    }
    for (TermWrapper* d : m.blockData) d->term->setValue(Value(pseudo(state) < 0.3));
    for (TermWrapper* d : m.blockData)
      for (Tarvik_Impl::Term* c : d->scenarioTerms) c->setValue(d->term->current);
    m.env.propagateScenarios(false);
  }
  return lines;
}

// One seeded step-limited search: everything printed, the result, the
// evaluation count and the best point.
std::vector<std::string> search(bool stochastic, bool priorities, bool blocks, int seed) {
  Model m(40, stochastic, priorities, blocks);
  m.env.search.seed = seed;
  m.env.reports.reportInterval = 400;
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  double result = 0.0;
  try {
    result = Dialectic::optimizeDet(m.env, Value(-1e9), false, 3000);
  } catch (...) {
    std::cout.rdbuf(old);
    throw;
  }
  std::cout.rdbuf(old);
  std::vector<std::string> lines;
  std::istringstream text(out.str());
  for (std::string line; std::getline(text, line);) lines.push_back("out " + line);
  lines.push_back("result " + exact(result));
  lines.push_back("evaluations " + std::to_string(m.env.evaluationCount()));
  std::string point = "point";
  for (int i = 0; i < static_cast<int>(m.env.variables.size()); ++i) point += ' ' + exact(m.env.variableValue(i));
  lines.push_back(point);
  return lines;
}

struct Case {
  const char* name;
  std::vector<std::string> (*record)();
};

const Case cases[] = {
    {"selection plain", [] { return selections(false, false, false); }},
    {"selection priorities", [] { return selections(false, true, false); }},
    {"selection priorities and blocks", [] { return selections(false, true, true); }},
    {"selection stochastic priorities and blocks", [] { return selections(true, true, true); }},
    {"search plain", [] { return search(false, false, false, 12177); }},
    {"search priorities", [] { return search(false, true, false, 12177); }},
    {"search priorities and blocks", [] { return search(false, true, true, 7); }},
    {"search stochastic priorities and blocks", [] { return search(true, true, true, 12177); }},
};

std::vector<std::string> recordAll() {
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    lines.push_back(std::string("case ") + c.name);
    for (std::string& line : c.record()) lines.push_back(std::move(line));
  }
  return lines;
}

TEST(GoldenSelection, RunsMatchTheRecording) {
  if (std::getenv("UPTARVIK_WRITE_GOLDEN") != nullptr) {
    std::ofstream file(fixturePath);
    for (const std::string& line : recordAll()) file << line << '\n';
    ASSERT_TRUE(file.good());
  }
  std::ifstream file(fixturePath);
  ASSERT_TRUE(file.is_open()) << fixturePath;
  std::vector<std::string> want;
  for (std::string line; std::getline(file, line);) want.push_back(line);
  const std::vector<std::string> got = recordAll();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << "line " << k + 1;
}

}  // namespace
