/*
 * Exercises the tensor and canvas handles. It covers how convert keeps or changes the kind of a
 * value, and the data type and shape that a nested native array yields. It checks that refusals
 * leave the environment's registries unchanged and that handles are refused once their environment
 * has ended. It also covers how per-scenario twin copies are built for tensors, canvases, index
 * terms, exported cells, scalar products and assignments. Footprint takes a snapshot of four
 * registry sizes before a refused call so the state can be compared afterwards. The scenario tests
 * call stochasticSetUp first; it registers a term whose four copies serve as an index that varies
 * by scenario.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/handles.h"
#include "core/data_terms.h"
#include "core/env.h"
#include "core/term_wrapper.h"
#include "fixtures.h"
#include "terms/indexing/index_terms.h"
#include "terms/indexing/tensors.h"

using test_fixtures::messageOf;
using Tarvik::Canvas;
using Tarvik::Tensor;
using Tarvik::Term;

namespace {

// What a failed construction could leave behind.
struct Footprint {
  // Counts taken once, at construction; the snapshot does not follow later changes to the
  // environment.
  std::size_t owned, data, composites, canvases;
  explicit Footprint(const Tarvik_Impl::Env& e)
      : owned(e.ownedObjects.size()),
        data(e.dataTerms.size()),
        composites(e.composites.size()),
        canvases(e.canvasRegistry.canvases.size()) {}
  bool operator==(const Footprint& o) const {
    return owned == o.owned && data == o.data && composites == o.composites && canvases == o.canvases;
  }
};

// Reads the current value of the implementation term behind a handle, so the test can check its
// alternative and its number directly.
const DataStructures::Value& valueOf(const Term& t) { return t.wrapper()->term->current; }

// Four active scenarios, and a term whose copies hold 10, 11, 12, 13.
Term stochasticSetUp(Tarvik::Env& env) {
  Tarvik_Impl::Env& e = env.impl();
  test_fixtures::setScenarios(e, 20, 4);
  const Term r(test_fixtures::stochasticWrapper(e, 4, 10));
  // The hand-built wrapper is registered with e before it is wrapped in the returned handle.
  e.registerWrapper(r.wrapper());
  return r;
}

}  // namespace

TEST(ApiTensors, NativeConvertFormsKeepTheirKinds) {
  Tarvik::Env env;
  EXPECT_EQ(valueOf(env.convert(true)).which(), 0);   // a scalar bool stays a Boolean
  EXPECT_EQ(valueOf(env.convert(7)).which(), 1);
  EXPECT_EQ(valueOf(env.convert(7L)).which(), 1);
  // A float is widened to double exactly, so the expected value is static_cast<double>(0.1f) and
  // not the double literal 0.1.
  EXPECT_EQ(valueOf(env.convert(0.1f)).toDouble(), static_cast<double>(0.1f));
  const std::vector<Term> bits = env.convert(std::vector<bool>{true, false});
  ASSERT_EQ(bits.size(), 2u);
  EXPECT_EQ(valueOf(bits[0]).which(), 1);             // list elements become integers
  EXPECT_EQ(valueOf(bits[1]).toDouble(), 0.0);
  // A ragged nested list converts row by row: the empty middle row stays empty, and element [2][1]
  // holds 3.0.
  const auto ragged = env.convert(Tarvik::Nested<float, 2>{{1.5f}, {}, {2.0f, 3.0f}});
  ASSERT_EQ(ragged.size(), 3u);
  EXPECT_EQ(ragged[1].size(), 0u);
  EXPECT_EQ(valueOf(ragged[2][1]).toDouble(), 3.0);
  env.end();
}

TEST(ApiTensors, DataTypesAndShapesOfTheNativeForms) {
  Tarvik::Env env;
  const Tensor bools = env.tensor(Tarvik::Nested<bool, 2>{{true, false}, {false, true}});
  const auto* t = bools.wrapper();
  EXPECT_EQ(t->dataType, 3);
  EXPECT_EQ(t->dimensions, 2);
  // Elements are stored flat in row order, so {{true, false}, {false, true}} becomes {true, false,
  // false, true}.
  EXPECT_EQ(t->constant<bool>().elements, (std::vector<bool>{true, false, false, true}));
  const Canvas empties = env.canvas(Tarvik::Nested<double, 2>{{}, {}, {}});
  // Three empty rows give the shape {3, 0} rather than a refusal.
  EXPECT_EQ(empties.wrapper()->shapeData().shape, (std::vector<std::int32_t>{3, 0}));
  env.end();
}

TEST(ApiTensors, RefusedArraysLeaveTheEnvironmentAsItWas) {
  Tarvik::Env env;
  Tarvik_Impl::Env& e = env.impl();
  const Term a = env.convert(1L), b = env.convert(2L);
  const Footprint before(e);
  // The same message is expected for a ragged Term matrix, and for three-level lists whose first
  // entry is empty while the second is not.
  const std::string ragged = "Tensor creation requires the tensor to be an orthotope!\n";
  EXPECT_EQ(messageOf([&] { env.canvas(Tarvik::Nested<Term, 2>{{a, b}, {a}}); }), ragged);
  EXPECT_EQ(messageOf([&] { env.tensor(Tarvik::Nested<Term, 3>{{}, {{a}}}); }), ragged);
  EXPECT_EQ(messageOf([&] { env.canvas(Tarvik::Nested<long, 3>{{}, {{1}}}); }), ragged);
  // Two indices for a one-dimensional tensor are refused, but only after the tensor argument has
  // already been built.
  EXPECT_EQ(messageOf([&] { env.index({a, b}, env.tensor(Tarvik::Nested<long, 1>{1, 2})); }),
            "Indexing Error: Number of indices does not match tensor dimensionality!\n");
  // The tensor of the last call is the one object it added.
  Footprint after(e);
  EXPECT_EQ(after.owned, before.owned + 1);
  after.owned -= 1;
  EXPECT_TRUE(after == before);
  env.end();
}

TEST(ApiTensors, HandlesOfAnEndedEnvironmentAreRefused) {
  Tarvik::Env env;
  const Term i = env.convert(0L);
  const Tensor t = env.tensor(Tarvik::Nested<long, 1>{4, 5});
  const Canvas c = env.canvas(Tarvik::Nested<Term, 1>{i, i});
  // The copy is taken before end(), yet the call through it is expected to be refused as well.
  // Ending the environment through env also ends it for copy.
  Tarvik::Env copy = env;
  env.end();
  // Only a non-empty message is required here, not its wording.
  EXPECT_FALSE(messageOf([&] { t.get({i}); }).empty());
  EXPECT_FALSE(messageOf([&] { c.get({i}); }).empty());
  EXPECT_FALSE(messageOf([&] { copy.index({i}, t); }).empty());
}

TEST(ApiTensors, TwinCopiesOfArraysAndElementTerms) {
  Tarvik::Env env(true);
  const Term r = stochasticSetUp(env);
  const Term a = env.convert(1L), b = env.convert(2L);

  const Tensor fixed = env.tensor(Tarvik::Nested<Term, 1>{a, b});
  // Only deterministic elements, so the tensor has a single twin entry.
  EXPECT_EQ(fixed.wrapper()->scenarioData.size(), 1u);
  const Tensor mixed = env.tensor(Tarvik::Nested<Term, 1>{a, r});
  ASSERT_EQ(mixed.wrapper()->scenarioData.size(), 4u);
  // A deterministic element repeats its one copy in every entry.
  EXPECT_EQ(mixed.wrapper()->scenarioData[3]->elements[0], a.wrapper()->scenarioTerms[0]);
  EXPECT_EQ(mixed.wrapper()->scenarioData[3]->elements[1], r.wrapper()->scenarioTerms[3]);

  EXPECT_EQ(env.index({a}, fixed).wrapper()->scenarioTerms.size(), 1u);
  // In scenario s the index r reads 10 + s. Scenario 2 therefore reads position 12 of the tensor
  // 0..13 and gets 12.
  const Term byStochastic = env.index({r}, env.tensor(Tarvik::Nested<long, 1>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  ASSERT_EQ(byStochastic.wrapper()->scenarioTerms.size(), 4u);
  EXPECT_EQ(byStochastic.wrapper()->scenarioTerms[2]->current.toDouble(), 12.0);
  // A deterministic index into a tensor that varies by scenario still yields four copies.
  EXPECT_EQ(env.index({a}, mixed).wrapper()->scenarioTerms.size(), 4u);

  // A canvas has one twin entry whatever its terms; its element terms one copy per active scenario.
  const Canvas canvas = env.canvas(Tarvik::Nested<Term, 1>{a, r});
  EXPECT_EQ(canvas.wrapper()->scenarioData.size(), 1u);
  EXPECT_TRUE(canvas.wrapper()->singleDataSet());
  EXPECT_FALSE(canvas.wrapper()->deterministic());
  const Term cell = env.index({a}, canvas);
  ASSERT_EQ(cell.wrapper()->scenarioTerms.size(), 4u);
  // Index 1 picks r, so the copy for scenario 1 reads 11.
  EXPECT_EQ(cell.wrapper()->scenarioTerms[1]->current.toDouble(), 11.0);
  // Even a canvas of plain doubles, indexed by a deterministic term, yields four copies here.
  EXPECT_EQ(env.index({a}, env.canvas(Tarvik::Nested<double, 1>{0.5, 1.5})).wrapper()->scenarioTerms.size(), 4u);
  env.end();
}

// An index at a higher aggregation level reads a copy of the canvas made at
// that level, once; the copy owns its arrays, so ending the environment
// releases each array once.
TEST(ApiTensors, CanvasCopyAtAHigherAggregationLevel) {
  Tarvik::Env env(true);
  Tarvik_Impl::Env& e = env.impl();
  test_fixtures::setScenarios(e, 20, 4);
  // levelCount is raised before growAggregationLevels, and the hand-built index term below is
  // given 1 where the index result is expected at aggregation level 1.
  e.scenarios.levelCount = 2;
  e.growAggregationLevels();
  const Term a = env.convert(3L), b = env.convert(4L);
  auto* w = new Tarvik_Impl::TermWrapper(&e);
  w->term = new Tarvik_Impl::MutableData(&e, 1, DataStructures::Value(1L));
  w->scenarioTerms.push_back(new Tarvik_Impl::MutableData(e.twin.get(), 1, DataStructures::Value(1L)));
  e.registerWrapper(w);
  const Term upper(w);

  const Canvas canvas = env.canvas(Tarvik::Nested<Term, 1>{a, b});
  Tarvik_Impl::CanvasWrapper* source = canvas.wrapper();
  const Term first = env.index({upper}, canvas);
  ASSERT_EQ(e.canvasRegistry.canvases.size(), 2u);
  Tarvik_Impl::CanvasWrapper* copy = e.canvasRegistry.canvases[1];
  // The registry maps the pair (source canvas, level 1) to position 1, where the copy sits.
  EXPECT_EQ(e.canvasRegistry.canvasIndex.at({source, 1}), 1);
  EXPECT_EQ(copy->dataAggregationLevel, 1);
  EXPECT_NE(copy->mainData.get(), source->mainData.get());
  // Index value 1 picks the second element b, which holds 4.
  EXPECT_EQ(valueOf(first).toDouble(), 4.0);
  EXPECT_EQ(first.wrapper()->term->aggregationLevel, 1);
  // A second index at the same level reuses the registered copy instead of adding a third canvas.
  env.index({upper}, canvas);
  EXPECT_EQ(e.canvasRegistry.canvases.size(), 2u);
  env.end();
}

// An exported cell of a canvas that varies over scenarios reads every
// scenario's own term, not the first one for all of them.
TEST(ApiTensors, ExportedCellsOfAStochasticCanvasHaveACopyPerScenario) {
  Tarvik::Env env(true);
  const Term r = stochasticSetUp(env);
  const Term a = env.convert(1L);

  const std::vector<Term> fixed = env.canvas(Tarvik::Nested<Term, 1>{a, a}).to_1d();
  EXPECT_EQ(fixed[1].wrapper()->scenarioTerms.size(), 1u);
  const std::vector<Term> mixed = env.canvas(Tarvik::Nested<Term, 1>{a, r}).to_1d();
  ASSERT_EQ(mixed[1].wrapper()->scenarioTerms.size(), 4u);
  // Cell 1 holds r, so its copy for scenario s reads 10 + s.
  for (int s = 0; s < 4; ++s) EXPECT_EQ(mixed[1].wrapper()->scenarioTerms[s]->current.toDouble(), 10.0 + s);
  // Cell 0 holds the deterministic a, yet it is expected to be non-deterministic once exported
  // from a canvas that varies.
  EXPECT_FALSE(mixed[0].wrapper()->term->deterministic);
  // A slice keeps one twin entry per entry of its source.
  const Canvas column = env.canvas(Tarvik::Nested<Term, 2>{{a, r}, {r, a}}).slice({1}, {1});
  EXPECT_EQ(column.wrapper()->scenarioData.size(), 1u);
  EXPECT_EQ(column.wrapper()->mainData->elements.size(), 2u);
  env.end();
}

TEST(ApiTensors, ScalarProductCopiesAndRefusalsBeforeBuilding) {
  Tarvik::Env env(true);
  Tarvik_Impl::Env& e = env.impl();
  const Term r = stochasticSetUp(env);
  const Term a = env.convert(2L), b = env.convert(3L);
  EXPECT_EQ(env.scalar_product({a}, {b}).wrapper()->scenarioTerms.size(), 1u);
  // The result is 2·r + 3·a. In scenario 3, r reads 13, so the value is 2·13 + 3·2 = 32.
  const Term mixed = env.scalar_product({a, b}, {r, a});
  ASSERT_EQ(mixed.wrapper()->scenarioTerms.size(), 4u);
  EXPECT_EQ(mixed.wrapper()->scenarioTerms[3]->current.toDouble(), 2.0 * 13 + 3 * 2);

  Tarvik::Env other;
  const Term foreign = other.convert(1L);
  // The snapshot is taken after every successful build, so the two refusals below must add
  // nothing.
  const Footprint before(e);
  EXPECT_EQ(messageOf([&] { env.matrix_multiplication({{a, b}, {b, a}}, {{a, b}, {b, foreign}}); }),
            "ScalProd operator on terms that do not share the same environment!\n");
  // A default-constructed Term operand is refused; only a non-empty message is checked.
  EXPECT_FALSE(messageOf([&] { env.scalar_product({a, Term()}, {a, b}); }).empty());
  EXPECT_TRUE(Footprint(e) == before);
  other.end();
  env.end();
}

TEST(ApiTensors, AssignmentTwinObjectsAndRefusalBeforeBuilding) {
  Tarvik::Env env(true);
  Tarvik_Impl::Env& e = env.impl();
  const Term r = stochasticSetUp(env);   // copies 10 .. 13
  const Term zero = env.convert(0L), one = env.convert(1L), v = env.convert(50L);
  // Position p holds p + 1, so positions 10 to 13, where r points, hold 11 to 14.
  const Canvas canvas = env.canvas(Tarvik::Nested<long, 1>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});

  const Footprint before(e);
  // Index one, given twice, is refused before anything is built.
  EXPECT_EQ(messageOf([&] { env.assignment(canvas, {{one}, {one}}, {v, v}); }),
            "Assignment operator receives the same index twice!\n");
  EXPECT_TRUE(Footprint(e) == before);

  EXPECT_EQ(env.assignment(canvas, {{one}}, {v}).wrapper()->scenarioData.size(), 1u);
  // An index that varies over scenarios: one twin object per active scenario,
  // each placing the value where its own scenario's index points.
  const Canvas placed = env.assignment(canvas, {{r}}, {v});
  ASSERT_EQ(placed.wrapper()->scenarioData.size(), 4u);
  for (unsigned s = 0; s < 4; ++s) {
    const auto& cells = placed.wrapper()->scenarioData[s]->elements;
    // Scenario s writes v at position 10 + s. Position 10 + (s + 1) % 4 still targets its original
    // cell, whose value is 11 + (s + 1) % 4. For s = 3, position 13 gets v and position 10 still
    // reads 11.
    EXPECT_EQ(cells[10 + s]->target, v.wrapper()) << s;
    EXPECT_EQ(cells[10 + (s + 1) % 4]->target->term->current.toDouble(), 11.0 + (s + 1) % 4) << s;
  }
  const Term read = env.index({r}, placed);
  ASSERT_EQ(read.wrapper()->scenarioTerms.size(), 4u);
  // Reading at r finds each scenario's own write, so all four copies read 50.
  for (unsigned s = 0; s < 4; ++s) EXPECT_EQ(read.wrapper()->scenarioTerms[s]->current.toDouble(), 50.0) << s;
  // Position 0 was never written and keeps its value 1.
  EXPECT_EQ(valueOf(env.index({zero}, placed)).toDouble(), 1.0);
  env.end();
}
