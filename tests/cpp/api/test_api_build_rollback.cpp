// Every structure builder, and every builder that makes terms in a loop
// (tensors, canvases, conversions, products, aggregates and their
// conditional forms, Boolean terms over conditions, sortings), that
// fails part-way, on memory or on a stop request, leaves the environment as
// it was: each allocation of the build is
// made to fail in turn (and the stop query answers yes at its first ask),
// and afterwards the lists are back at their sizes and a search over the
// model built before still finds its optimum.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "api/aggregates.h"
#include "api/conditions.h"
#include "api/handles.h"
#include "api/orderings.h"
#include "api/structures.h"
#include "api/tensors.h"
#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/permutation_core.h"
#include "core/stop_query.h"
#include "failing_allocation.h"
#include "fixtures.h"
#include "search/optimize.h"
#include "terms/structures/conditions.h"
#include "terms/structures/partitions.h"

namespace {

using DataStructures::Value;
using Tarvik::Term;
using test_fixtures::allocationsBeforeFailure;
using test_fixtures::footprint;

// What the builders run beside: four positions whose items should run
// backwards (optimum 0), a partition and a term to build conditions on.
struct Model {
  Tarvik::Partition partition;
  Term position;
  std::vector<Term> matches;
  // Stochastic models: a term of aggregation level 1 and a stochastic one of
  // level 0, which a condition over both carries up to level 1.
  Term high;
  Term stochastic;
  // Built on by the term builders: canvases of terms, a tensor of data, a
  // sorting and an index.
  Tarvik::Canvas frame;
  Tarvik::Canvas grid;
  Tarvik::Tensor table;
  Tarvik::Sorting sorting;
  Term index;
  // Conditions with rows of older conditional aggregates (in a stochastic
  // model, one over stochastic terms with a copy per scenario), and those
  // aggregates.
  Tarvik::SwitchCondition cases;
  Tarvik::IntervalCondition interval;
  Tarvik::SwitchCondition randomCases;
  std::vector<Term> conditional;
};

Model model(Tarvik::Env& env, bool stochastic) {
  Tarvik_Impl::Env& e = env.impl();
  if (stochastic) test_fixtures::setScenarios(e, 4, 2);
  const Tarvik_Impl::PermutationGroup group = Tarvik_Impl::buildPermutationGroup(e, 4, {}, 0.7);
  std::vector<Tarvik_Impl::TermWrapper*> parts;
  for (int i = 0; i < 4; ++i)
    parts.push_back(Tarvik_Impl::binaryOpConstRight(Tarvik_Impl::Binary::SquaredDifference,
                                                    group.positions[static_cast<std::size_t>(i)],
                                                    Value(static_cast<double>(3 - i))));
  e.search.objective = Tarvik_Impl::makeSum(&e, parts);
  const Term position(group.positions[0]);
  Model m{env.partition(3, 2), position, {Term(env, Value(1L)), Term(env, Value(2L)), position}, {}, {}, {}, {}, {},
          {}, {}, {}, {}, {}, {}};
  m.frame = env.canvas(std::vector<Term>{m.matches[0], m.matches[1], position});
  m.grid = env.canvas(std::vector<std::vector<Term>>{{position, m.matches[0]}, {m.matches[1], position}});
  m.table = env.tensor(std::vector<long>{4, 5, 6});
  m.sorting = env.float_sorting(m.matches);
  m.index = Term(env, Value(1L));
  if (stochastic) {
    e.scenarios.levelCount = 2;
    e.growAggregationLevels();
    auto* high = new Tarvik_Impl::TermWrapper(&e);
    high->term = new Tarvik_Impl::MutableData(&e, 0, 1, Value(1L));
    high->scenarioTerms.push_back(new Tarvik_Impl::MutableData(e.twin.get(), 0, Value(1L)));
    e.registerWrapper(high);
    m.high = Term(high);
    auto* random = test_fixtures::stochasticWrapper(e, 2, 0);
    e.registerWrapper(random);
    m.stochastic = Term(random);
  }
  // Over an item of the partition, which the objective leaves free: the
  // cases are constants out of order, grouped by value.
  const Term item = m.partition.get_variable(0);
  m.cases = env.switch_condition(item, {m.matches[1], m.matches[0], Term(env, Value(0L))});
  m.interval = env.interval_condition(item);
  m.conditional = {env.sum_if(m.matches, {m.cases, m.cases, m.cases}, std::vector<int>{0, 1, 2}),
                   env.sum_if(m.matches, {m.interval, m.interval, m.interval}, 1.0, 2.0),
                   env.sum_if({m.matches[0], m.position}, m.partition, 1)};
  if (stochastic) {
    m.randomCases = env.switch_condition(m.stochastic, {m.matches[0], m.position});
    m.conditional.push_back(env.sum_if({m.position, m.stochastic}, {m.randomCases, m.randomCases}, 1));
  }
  return m;
}

// The rows on every condition of the model, in the environment and the twin.
std::vector<std::size_t> conditionRows(const Model& m) {
  std::vector<std::size_t> rows;
  for (const Tarvik::SwitchCondition* c : {&m.cases, &m.randomCases}) {
    if (c->empty()) continue;
    rows.push_back(c->wrapper()->term->rowMembers.size());
    for (const Tarvik_Impl::SwitchConditional* copy : c->wrapper()->copies) rows.push_back(copy->rowMembers.size());
  }
  rows.push_back(static_cast<std::size_t>(m.interval.wrapper()->term->memberCount()));
  for (const Tarvik_Impl::IntervalConditional* copy : m.interval.wrapper()->copies)
    rows.push_back(static_cast<std::size_t>(copy->memberCount()));
  const Tarvik_Impl::PartitionWrapper* p = m.partition.wrapper();
  for (const Tarvik_Impl::Partition* part : {p->partition, p->twinPartition})
    if (part != nullptr)
      for (const Tarvik_Impl::SwitchConditional* item : part->itemConditions) rows.push_back(item->rowMembers.size());
  return rows;
}

// The footprint of the lists and of the conditions' rows.
std::vector<std::size_t> sizes(Tarvik::Env& env, const Model& m) {
  std::vector<std::size_t> all = footprint(env.impl());
  const std::vector<std::size_t> rows = conditionRows(m);
  all.insert(all.end(), rows.begin(), rows.end());
  return all;
}

// A term's value, or its values per scenario.
std::vector<double> readings(const Term& t) {
  if (t.wrapper()->term->deterministic) return {t.get_value()};
  return t.get_values();
}

// The older conditional aggregates read as fresh builds of them do, at the
// values the search left.
void expectConditionalsFresh(Tarvik::Env& env, const Model& m, const std::string& where) {
  const std::vector<Term> fresh = {
      env.sum_if(m.matches, {m.cases, m.cases, m.cases}, std::vector<int>{0, 1, 2}),
      env.sum_if(m.matches, {m.interval, m.interval, m.interval}, 1.0, 2.0),
      env.sum_if({m.matches[0], m.position}, m.partition, 1)};
  for (std::size_t i = 0; i < fresh.size(); ++i)
    EXPECT_EQ(readings(m.conditional[i]), readings(fresh[i])) << where << " conditional " << i;
  if (!m.randomCases.empty()) {
    EXPECT_EQ(readings(m.conditional[3]),
              readings(env.sum_if({m.position, m.stochastic}, {m.randomCases, m.randomCases}, 1)))
        << where;
  }
}

double quietOptimum(Tarvik::Env& env) {
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  const double reached = Dialectic::optimizeDet(env.impl(), Value(0.0), false, 3000.0);
  std::cout.rdbuf(old);
  return reached;
}

struct Builder {
  const char* name;
  std::function<void(Tarvik::Env&, const Model&)> build;
  bool stochasticOnly = false;
  // The build files twin copies that existed before as copies of their main
  // terms (which they stay, whatever becomes of the build): that record may
  // remain.
  bool filesOlderCopies = false;
};

// The footprint without the count of twin copies filed with their main terms.
std::vector<std::size_t> withoutTwinOrigins(std::vector<std::size_t> sizes) {
  sizes.erase(sizes.begin() + 9);
  return sizes;
}

// Small sizes: every allocation of the build fails in turn.
const std::vector<Builder>& smallBuilders() {
  static const std::vector<Builder> builders = {
      {"permutation", [](Tarvik::Env& e, const Model&) { e.permutation(5); }},
      {"permutation init", [](Tarvik::Env& e, const Model&) { e.permutation(std::vector<int>{2, 0, 1}); }},
      {"permutation precedences", [](Tarvik::Env& e, const Model&) { e.permutation(4, {{1}, {2}, {}, {}}); }},
      {"permutation init precedences",
       [](Tarvik::Env& e, const Model&) { e.permutation(std::vector<int>{2, 0, 1}, {{}, {}, {0}}); }},
      {"partition", [](Tarvik::Env& e, const Model&) { e.partition(3, 4); }},
      {"partition init", [](Tarvik::Env& e, const Model&) { e.partition(3, 3, std::vector<int>{2, 0, 1}); }},
      {"packing", [](Tarvik::Env& e, const Model&) { e.packing(2, 3); }},
      {"packing init", [](Tarvik::Env& e, const Model&) { e.packing(1, 2, std::vector<int>{1, 0}); }},
      {"convex combination", [](Tarvik::Env& e, const Model&) { e.convex_combination(4); }},
      {"convex combination of two", [](Tarvik::Env& e, const Model&) { e.convex_combination(2); }},
      {"convex combination init",
       [](Tarvik::Env& e, const Model&) { e.convex_combination(std::vector<double>{0.2, 0.3, 0.5}); }},
      {"split total", [](Tarvik::Env& e, const Model&) { e.split_total(4, 10); }},
      {"split total of two", [](Tarvik::Env& e, const Model&) { e.split_total(2, 7); }},
      {"split total init", [](Tarvik::Env& e, const Model&) { e.split_total(std::vector<long>{3, 3, 4}, 10); }},
      {"switch condition count", [](Tarvik::Env& e, const Model& m) { e.switch_condition(m.position, 5); }},
      {"switch condition matches", [](Tarvik::Env& e, const Model& m) { e.switch_condition(m.position, m.matches); }},
      {"interval condition", [](Tarvik::Env& e, const Model& m) { e.interval_condition(m.position); }},
      {"switch condition across levels",
       [](Tarvik::Env& e, const Model& m) { e.switch_condition(m.high, {m.stochastic, m.matches[0], m.position}); },
       true},
      {"partition variables", [](Tarvik::Env&, const Model& m) { m.partition.get_variables(); }},
      {"partition variable", [](Tarvik::Env&, const Model& m) { m.partition.get_variable(1); }},
      // Term builders.
      {"tensor of terms", [](Tarvik::Env& e, const Model& m) { e.tensor(m.matches); }},
      {"tensor of data", [](Tarvik::Env& e, const Model&) { e.tensor(std::vector<double>{1.5, 2.5}); }},
      {"canvas of terms", [](Tarvik::Env& e, const Model& m) { e.canvas(m.matches); }},
      {"canvas of data", [](Tarvik::Env& e, const Model&) { e.canvas(std::vector<long>{3, 4, 5}); }},
      {"canvas export", [](Tarvik::Env&, const Model& m) { m.frame.to_1d(); }},
      {"canvas slice", [](Tarvik::Env&, const Model& m) { m.grid.slice({0}, {1}); }},
      {"element access", [](Tarvik::Env& e, const Model& m) { e.index({m.index}, m.table); }},
      {"element access of a canvas", [](Tarvik::Env& e, const Model& m) { e.index({m.index, m.index}, m.grid); }},
      {"assignment",
       [](Tarvik::Env& e, const Model& m) { e.assignment(m.frame, {{m.index}, {m.matches[1]}}, {m.position, m.index}); }},
      {"conversion", [](Tarvik::Env& e, const Model&) { e.convert(std::vector<double>{1.0, 2.0, 3.0}); }},
      {"nested conversion",
       [](Tarvik::Env& e, const Model&) { e.convert(std::vector<std::vector<long>>{{1, 2}, {3, 4}}); }},
      {"scalar product", [](Tarvik::Env& e, const Model& m) { e.scalar_product(m.matches, m.matches); }},
      {"matrix product",
       [](Tarvik::Env& e, const Model& m) {
         e.matrix_multiplication({m.matches, m.matches}, {{m.position}, {m.index}, {m.position}});
       }},
      {"sum", [](Tarvik::Env& e, const Model& m) { e.sum(m.matches); }},
      {"sum across levels", [](Tarvik::Env& e, const Model& m) { e.sum({m.high, m.stochastic, m.position}); }, true},
      {"sorting", [](Tarvik::Env& e, const Model& m) { e.float_sorting(m.matches); }},
      {"sorting of stochastic terms",
       [](Tarvik::Env& e, const Model& m) { e.int_sorting({m.stochastic, m.position}); }, true},
      {"sorting outputs", [](Tarvik::Env&, const Model& m) { m.sorting.get(); }, false, true},
      {"order statistic", [](Tarvik::Env& e, const Model& m) { e.ith_largest_value(1L, m.matches); }},
      {"order statistic by term", [](Tarvik::Env& e, const Model& m) { e.ith_smallest_value(m.index, m.matches); }},
      {"cvar", [](Tarvik::Env& e, const Model& m) { e.cvar(m.matches, m.index, false); }},
      // Conditional forms and Boolean terms: rows on the older conditions.
      {"sum_if on cases",
       [](Tarvik::Env& e, const Model& m) {
         e.sum_if(m.matches, {m.cases, m.cases, m.cases}, std::vector<int>{2, 0, 1});
       }},
      {"min_if on one case",
       [](Tarvik::Env& e, const Model& m) { e.min_if(m.matches, {m.cases, m.cases, m.cases}, 1); }},
      {"argmax_if on intervals",
       [](Tarvik::Env& e, const Model& m) {
         e.argmax_if(m.matches, {m.interval, m.interval, m.interval}, {0.0, 1.0, 2.0}, {1.0, 2.0, 3.0});
       }},
      {"mean_if on one interval",
       [](Tarvik::Env& e, const Model& m) { e.mean_if(m.matches, {m.interval, m.interval, m.interval}, 0.5, 2.5); }},
      {"sum_if on a partition", [](Tarvik::Env& e, const Model& m) { e.sum_if(m.matches, m.partition, 0); }},
      {"bool of a case", [](Tarvik::Env& e, const Model& m) { e.bool_(m.cases, 2); }},
      {"bool of an interval", [](Tarvik::Env& e, const Model& m) { e.bool_(m.interval, 1.0, 3.0); }},
      {"bool of a part", [](Tarvik::Env& e, const Model& m) { e.bool_(m.partition, 1, 2); }},
      {"sum_if on stochastic cases",
       [](Tarvik::Env& e, const Model& m) {
         e.sum_if({m.matches[1], m.stochastic}, {m.randomCases, m.randomCases}, std::vector<int>{0, 1});
       },
       true},
  };
  return builders;
}

TEST(BuildRollback, EveryAllocationFailingLeavesTheModelAsItWasAndSearchable) {
  for (const bool stochastic : {false, true}) {
    for (const Builder& b : smallBuilders()) {
      if (b.stochasticOnly && !stochastic) continue;
      int failures = 0;
      for (long k = 0;; ++k) {
        Tarvik::Env env(stochastic);
        const Model m = model(env, stochastic);
        const std::vector<std::size_t> before = footprint(env.impl());
        const std::vector<std::size_t> rows = conditionRows(m);
        const std::size_t variables = env.impl().variables.size();
        allocationsBeforeFailure = k;
        bool failed = false;
        try {
          b.build(env, m);
        } catch (const std::bad_alloc&) {
          failed = true;
        }
        allocationsBeforeFailure = -1;
        if (!failed) {
          env.end();
          break;  // k passed the build's last allocation
        }
        ++failures;
        const std::string where = std::string(b.name) + (stochastic ? " stochastic" : "") + " at " +
                                  std::to_string(k);
        if (b.filesOlderCopies)
          ASSERT_EQ(withoutTwinOrigins(footprint(env.impl())), withoutTwinOrigins(before)) << where;
        else
          ASSERT_EQ(footprint(env.impl()), before) << where;
        ASSERT_EQ(conditionRows(m), rows) << where;
        // A little search after every few failures keeps the run short.
        if (k % 7 == 0 || k < 8) {
          EXPECT_EQ(quietOptimum(env), 0.0) << where;
          EXPECT_EQ(env.impl().variables.size(), variables) << where;
          expectConditionalsFresh(env, m, where);
        }
        env.end();
      }
      EXPECT_GT(failures, 0) << b.name << (stochastic ? " stochastic" : "");
    }
  }
}

int queries = 0;
bool stopAtOnce() {
  ++queries;
  return true;
}
bool neverStop() {
  ++queries;
  return false;
}

TEST(BuildRollback, AStopRequestEndsALongBuildAndLeavesNothing) {
  const std::vector<Builder> builders = {
      {"permutation", [](Tarvik::Env& e, const Model&) { e.permutation(10000); }},
      {"permutation precedences",
       [](Tarvik::Env& e, const Model&) { e.permutation(10000, std::vector<std::vector<int>>(10000)); }},
      {"partition", [](Tarvik::Env& e, const Model&) { e.partition(2, 10000); }},
      {"convex combination", [](Tarvik::Env& e, const Model&) { e.convex_combination(10000); }},
      {"split total", [](Tarvik::Env& e, const Model&) { e.split_total(10000, 5); }},
      {"switch condition", [](Tarvik::Env& e, const Model& m) { e.switch_condition(m.position, 10000); }},
      {"partition variables",
       [](Tarvik::Env& e, const Model&) { e.partition(2, 5000).get_variables(); }},
      {"matrix product",
       [](Tarvik::Env& e, const Model& m) {
         const std::vector<std::vector<Term>> square(100, std::vector<Term>(100, m.position));
         e.matrix_multiplication(square, square);
       }},
      {"conversion", [](Tarvik::Env& e, const Model&) { e.convert(std::vector<double>(10000, 1.5)); }},
      {"canvas of terms", [](Tarvik::Env& e, const Model& m) { e.canvas(std::vector<Term>(10000, m.position)); }},
      {"tensor of terms", [](Tarvik::Env& e, const Model& m) { e.tensor(std::vector<Term>(10000, m.position)); }},
      {"tensor of data", [](Tarvik::Env& e, const Model&) { e.tensor(std::vector<double>(10000, 0.5)); }},
      {"canvas export", [](Tarvik::Env& e, const Model&) { e.canvas(std::vector<long>(10000, 2)).to_1d(); }},
      {"sum over one long list", [](Tarvik::Env& e, const Model& m) { e.sum(std::vector<Term>(100000, m.position)); }},
      {"sorting", [](Tarvik::Env& e, const Model& m) { e.float_sorting(std::vector<Term>(10000, m.position)); }},
      {"sorting outputs",
       [](Tarvik::Env& e, const Model& m) { e.float_sorting(std::vector<Term>(5000, m.position)).get(); }},
      {"sum_if on one case",
       [](Tarvik::Env& e, const Model& m) {
         e.sum_if(std::vector<Term>(10000, m.position), std::vector<Tarvik::SwitchCondition>(10000, m.cases), 2);
       }},
      {"max_if on cases",
       [](Tarvik::Env& e, const Model& m) {
         e.max_if(std::vector<Term>(10000, m.position), std::vector<Tarvik::SwitchCondition>(10000, m.cases),
                  std::vector<int>(10000, 1));
       }},
      {"mean_if on intervals",
       [](Tarvik::Env& e, const Model& m) {
         e.mean_if(std::vector<Term>(10000, m.position), std::vector<Tarvik::IntervalCondition>(10000, m.interval),
                   std::vector<double>(10000, 0.0), std::vector<double>(10000, 2.0));
       }},
      {"argmin_if on one interval",
       [](Tarvik::Env& e, const Model& m) {
         e.argmin_if(std::vector<Term>(10000, m.position), std::vector<Tarvik::IntervalCondition>(10000, m.interval),
                     1.0, 3.0);
       }},
  };
  for (const bool stochastic : {false, true}) {
    for (const Builder& b : builders) {
      const std::string where = std::string(b.name) + (stochastic ? " stochastic" : "");
      Tarvik::Env env(stochastic);
      const Model m = model(env, stochastic);
      const std::vector<std::size_t> before = sizes(env, m);
      queries = 0;
      {
        Dialectic::StopQueryScope scope(&stopAtOnce);
        EXPECT_THROW(b.build(env, m), Tarvik_Impl::BuildInterrupted) << where;
      }
      EXPECT_EQ(queries, 1) << where;
      EXPECT_EQ(sizes(env, m), before) << where;
      EXPECT_EQ(quietOptimum(env), 0.0) << where;
      expectConditionalsFresh(env, m, where);
      // Asked and told to go on, the same build completes.
      queries = 0;
      {
        Dialectic::StopQueryScope scope(&neverStop);
        b.build(env, m);
      }
      EXPECT_GT(queries, 0) << where;
      EXPECT_NE(sizes(env, m), before) << where;
      env.end();
    }
  }
}

// A conditional sum over the items of a large partition: the rows on every
// item's condition go back with it. (The search over such a partition is not
// asked to reach the optimum in a few thousand steps.)
TEST(BuildRollback, AStopRequestEndsAConditionalSumOverAPartition) {
  for (const bool stochastic : {false, true}) {
    Tarvik::Env env(stochastic);
    const Model m = model(env, stochastic);
    const Tarvik::Partition large = env.partition(2, 10000);
    const Term older = env.sum_if(std::vector<Term>(10000, m.position), large, 0);
    const auto rows = [&large] {
      std::vector<std::size_t> counts;
      const Tarvik_Impl::PartitionWrapper* p = large.wrapper();
      for (const Tarvik_Impl::Partition* part : {p->partition, p->twinPartition})
        if (part != nullptr)
          for (const Tarvik_Impl::SwitchConditional* item : part->itemConditions)
            counts.push_back(item->rowMembers.size());
      return counts;
    };
    const std::vector<std::size_t> before = sizes(env, m);
    const std::vector<std::size_t> rowsBefore = rows();
    queries = 0;
    {
      Dialectic::StopQueryScope scope(&stopAtOnce);
      EXPECT_THROW(env.sum_if(std::vector<Term>(10000, m.position), large, 1), Tarvik_Impl::BuildInterrupted);
    }
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(sizes(env, m), before);
    EXPECT_EQ(rows(), rowsBefore);
    quietOptimum(env);
    expectConditionalsFresh(env, m, stochastic ? "stochastic" : "");
    EXPECT_EQ(readings(older), readings(env.sum_if(std::vector<Term>(10000, m.position), large, 0)));
    env.end();
  }
}

// One composite over a long list hears a stop request while it links its
// operands, after its builder asked once and went on.
int asksBeforeStop = 0;
bool stopLater() { return ++queries > asksBeforeStop; }

TEST(BuildRollback, AStopRequestWhileOneCompositeLinksALongListLeavesNothing) {
  for (const bool stochastic : {false, true}) {
    Tarvik::Env env(stochastic);
    const Model m = model(env, stochastic);
    const std::vector<std::size_t> before = footprint(env.impl());
    const std::vector<Term> operands(200000, m.position);
    queries = 0;
    asksBeforeStop = 1;
    {
      Dialectic::StopQueryScope scope(&stopLater);
      EXPECT_THROW(env.sum(operands), Tarvik_Impl::BuildInterrupted);
    }
    EXPECT_EQ(queries, 2);
    EXPECT_EQ(footprint(env.impl()), before);
    // The position's parent list is back to what it needs.
    EXPECT_LT(m.position.wrapper()->term->parents.capacity(), 64);
    EXPECT_EQ(quietOptimum(env), 0.0);
    env.end();
  }
}

// A build stopped with memory exhausted: no compaction of a parent list can
// get its block, and the rollback must not try again for every link it undoes
// on the operand (each try walks the live links). The refusals do not grow
// with the size of what is undone.
bool stopWithMemoryGone() {
  if (++queries <= asksBeforeStop) return false;
  test_fixtures::memoryExhausted = true;
  return true;
}

TEST(BuildRollback, ARollbackWithMemoryExhaustedTriesEachSharedOperandOnce) {
  const std::vector<Builder> builders = {
      // Many composites over the same operand.
      {"matrix product",
       [](Tarvik::Env& e, const Model& m) {
         const std::vector<std::vector<Term>> square(40, std::vector<Term>(40, m.position));
         e.matrix_multiplication(square, square);
       }},
      // One composite that lists the operand many times, stopped while it links.
      {"sum over one long list", [](Tarvik::Env& e, const Model& m) { e.sum(std::vector<Term>(200000, m.position)); }},
  };
  for (const Builder& b : builders) {
    std::vector<long> refused;
    for (const int asks : {1, 10}) {
      const std::string where = std::string(b.name) + " after " + std::to_string(asks) + " asks";
      Tarvik::Env env;
      const Model m = model(env, false);
      const std::vector<std::size_t> before = sizes(env, m);
      queries = 0;
      asksBeforeStop = asks;
      test_fixtures::refusedAllocations = 0;
      bool failed = false;
      {
        Dialectic::StopQueryScope scope(&stopWithMemoryGone);
        try {
          b.build(env, m);
        } catch (...) {
          failed = true;
        }
        test_fixtures::memoryExhausted = false;
      }
      EXPECT_TRUE(failed) << where;
      refused.push_back(test_fixtures::refusedAllocations);
      EXPECT_EQ(sizes(env, m), before) << where;
      EXPECT_EQ(quietOptimum(env), 0.0) << where;
      expectConditionalsFresh(env, m, where);
      env.end();
    }
    EXPECT_EQ(refused[0], refused[1]) << b.name;
    EXPECT_LT(refused[1], 10) << b.name;
  }
}

}  // namespace
