// Tensors and canvases: flattening nested lists, the wrappers' levels and
// flags, the environment check, and what a failed construction leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/data_terms.h"
#include "core/env.h"
#include "terms/indexing/index_terms.h"
#include "terms/indexing/scalar_product.h"
#include "terms/structures/assignment.h"
#include "terms/indexing/tensors.h"

#include "tests/cpp/fixtures.h"

namespace {

using test_fixtures::dataWrapper;
using test_fixtures::messageOf;

using DataStructures::Value;
using Tarvik_Impl::CanvasWrapper;
using Tarvik_Impl::ConstGenIndex;
using Tarvik_Impl::GenIndex;
using Tarvik_Impl::GenIndexTensor;
using Tarvik_Impl::Env;
using Tarvik_Impl::flattenNested;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Nested;
using Tarvik_Impl::ReferenceTerm;
using Tarvik_Impl::TensorData;
using Tarvik_Impl::TensorWrapper;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;

// The exact text every refused tensor or canvas shape produces, whatever the element type.
const std::string orthotope = "Tensor creation requires the tensor to be an orthotope!\n";
// The text for a canvas whose cells do not all name a term of the canvas's own environment.
const std::string mixed = "Canvas created that mixes terms from different environments!";

using Shape = std::vector<std::int32_t>;
using Strides = std::vector<std::int64_t>;

TEST(FlattenNested, ShapesStridesAndWalkOrder) {
  {
    TensorData<std::int64_t> t;
    // Shape is read level by level, strides are row-major with the last stride 1, and elements are
    // laid out in walk order. For 2×3 the strides are {3, 1}.
    flattenNested<std::int64_t, 2>(t, {{1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ(t.shape, (Shape{2, 3}));
    EXPECT_EQ(t.strides, (Strides{3, 1}));
    EXPECT_EQ(t.elements, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  }
  {
    TensorData<double> t;
    flattenNested<double, 3>(t, {{{0, 1}, {2, 3}}, {{4, 5}, {6, 7}}});
    EXPECT_EQ(t.shape, (Shape{2, 2, 2}));
    EXPECT_EQ(t.strides, (Strides{4, 2, 1}));
    // (1, 0, 1) is entry 5.
    EXPECT_EQ(t.elements[1 * t.strides[0] + 0 * t.strides[1] + 1 * t.strides[2]], 5.0);
  }
  {
    TensorData<double> t;
    // Empty rows are allowed at the innermost level and give extent 0 with no elements.
    flattenNested<double, 2>(t, {{}, {}});
    EXPECT_EQ(t.shape, (Shape{2, 0}));
    EXPECT_TRUE(t.elements.empty());
  }
  {
    // An empty innermost list below a non-empty path is an ordinary extent 0.
    TensorData<double> t;
    flattenNested<double, 3>(t, {{{}}, {{}}});
    EXPECT_EQ(t.shape, (Shape{2, 1, 0}));
    EXPECT_TRUE(t.elements.empty());
  }
  {
    TensorData<double> t;
    flattenNested<double, 1>(t, {3.5, 1.5, 2.5});
    EXPECT_EQ(t.shape, (Shape{3}));
    EXPECT_EQ(t.strides, (Strides{1}));
    EXPECT_EQ(t.elements, (std::vector<double>{3.5, 1.5, 2.5}));
  }
  {
    TensorData<bool> t;
    flattenNested<bool, 2>(t, {{true, false}, {false, true}});
    EXPECT_EQ(t.elements, (std::vector<bool>{true, false, false, true}));
  }
  {
    TensorData<std::int64_t> t;
    // Strides are built right to left as products of later extents: 3, then 3 × 1, then 3 × 2,
    // then 6 × 1 twice, giving {6, 6, 6, 3, 3, 1}.
    Nested<std::int64_t, 6> list = {{{{{{1, 2, 3}}, {{4, 5, 6}}}}}, {{{{{7, 8, 9}}, {{10, 11, 12}}}}}};
    flattenNested<std::int64_t, 6>(t, list);
    EXPECT_EQ(t.shape, (Shape{2, 1, 1, 2, 1, 3}));
    EXPECT_EQ(t.strides, (Strides{6, 6, 6, 3, 3, 1}));
    EXPECT_EQ(t.elements.back(), 12);
    // The last entry (1, 0, 0, 1, 0, 2) sits at 6 + 3 + 2 = 11, which holds 12.
    EXPECT_EQ(t.elements[1 * 6 + 1 * 3 + 2], 12);
  }
}

TEST(FlattenNested, RaggedOrUnreadableListsAreRefusedAndLeaveNothing) {
  Env env(nullptr, nullptr, false);
  Term* a = new MutableData(&env, 0, Value(1L));
  // The TensorData is filled beforehand with a shape and an element, so the check below shows that
  // a refusal clears shape, strides and elements rather than leaving partial or earlier data.
  const auto refused = [&](auto fill) {
    TensorData<Term*> t;
    t.shape = {9};
    t.elements = {a};
    const std::string message = messageOf([&] { fill(t); });
    EXPECT_TRUE(t.shape.empty() && t.strides.empty() && t.elements.empty());
    return message;
  };
  // A short second row and a short first row are both caught, whichever row sets the expected
  // extent.
  EXPECT_EQ(refused([&](TensorData<Term*>& t) { flattenNested<Term*, 2>(t, {{a, a}, {a}}); }), orthotope);
  EXPECT_EQ(refused([&](TensorData<Term*>& t) { flattenNested<Term*, 2>(t, {{a}, {a, a}}); }), orthotope);
  // The break comes after six elements were walked.
  EXPECT_EQ(refused([&](TensorData<Term*>& t) {
              flattenNested<Term*, 3>(t, {{{a, a}, {a, a}}, {{a, a}, {a}}});
            }),
            orthotope);
  // Below the outermost level a row count differs too.
  EXPECT_EQ(refused([&](TensorData<Term*>& t) { flattenNested<Term*, 3>(t, {{{a}}, {{a}, {a}}}); }), orthotope);
  // An empty list on the path of first entries leaves an extent unreadable.
  EXPECT_EQ(refused([&](TensorData<Term*>& t) { flattenNested<Term*, 3>(t, {{}}); }), orthotope);
  EXPECT_EQ(refused([&](TensorData<Term*>& t) { flattenNested<Term*, 3>(t, {{}, {{a}}}); }), orthotope);
  EXPECT_EQ(refused([&](TensorData<Term*>& t) { flattenNested<Term*, 4>(t, {{{}}}); }), orthotope);
  // An empty outermost list with two levels is refused in the same way.
  EXPECT_EQ(refused([&](TensorData<Term*>& t) { flattenNested<Term*, 2>(t, {}); }), orthotope);
  // Every element type refuses alike.
  EXPECT_EQ(messageOf([] {
              TensorData<bool> t;
              flattenNested<bool, 2>(t, {{true}, {}});
            }),
            orthotope);
  // Canvas data built through buildCanvasData applies the same shape rule.
  EXPECT_EQ(messageOf([&] {
              TensorData<TermWrapper*> t;
              Tarvik_Impl::buildCanvasData<2>(t, {{nullptr}, {}});
            }),
            orthotope);
}

// Data terms of the given evaluation and aggregation levels.
std::vector<Term*> termsAt(Env& env, const std::vector<int>& levels, int aggregation = 0) {
  std::vector<Term*> terms;
  // Each term gets its own evaluation level, the shared aggregation level and value 1.0.
  for (int level : levels) terms.push_back(new MutableData(&env, level, aggregation, Value(1.0)));
  return terms;
}

TEST(TensorWrapper, LevelsFlagsAndScenarioShapes) {
  Env env(nullptr, nullptr, true);
  Env* twin = env.twin.get();
  const std::size_t owned = env.ownedObjects.size();
  std::vector<Term*> m = termsAt(env, {0, 0, 0, 0, 0, 0});
  // Main elements belong to the environment and scenario elements to its twin; the second scenario
  // uses aggregation level 2.
  std::vector<Term*> s0 = termsAt(*twin, {1, 1, 1, 1, 1, 1}, 0);
  std::vector<Term*> s1 = termsAt(*twin, {3, 0, 0, 0, 0, 0}, 2);
  const Nested<Term*, 2> main = {{m[0], m[1], m[2]}, {m[3], m[4], m[5]}};
  const std::vector<Nested<Term*, 2>> scenarios = {{{s0[0], s0[1], s0[2]}, {s0[3], s0[4], s0[5]}},
                                                   {{s1[0], s1[1]}, {s1[2], s1[3]}, {s1[4], s1[5]}}};
  auto* t = new TensorWrapper(&env, main, scenarios, false);
  // The wrapper registers itself once as an owned object of the environment.
  ASSERT_EQ(env.ownedObjects.size(), owned + 1);
  EXPECT_EQ(env.ownedObjects.back(), t);
  EXPECT_EQ(t->dataType, 0);
  EXPECT_EQ(t->dimensions, 2);
  EXPECT_FALSE(t->deterministic());
  // Index, level and aggregation level stay at -1; the data and scenario levels below carry the
  // levels used.
  EXPECT_EQ(t->index, -1);
  EXPECT_EQ(t->level, -1);
  EXPECT_EQ(t->aggregationLevel, -1);
  // Level-0 elements give level 1, and transduction to level 0 keeps them.
  EXPECT_EQ(t->dataLevel, 1);
  EXPECT_EQ(t->dataAggregationLevel, 0);
  EXPECT_EQ(t->mainData->elements, m);
  EXPECT_EQ(t->scenarioData[0]->shape, (Shape{2, 3}));
  EXPECT_EQ(t->scenarioData[1]->shape, (Shape{3, 2}));
  EXPECT_EQ(t->scenarioData[0]->elements, s0);
  // The scenario level is one above the highest scenario element (level 3 gives 4), and the
  // scenario aggregation level is the highest aggregation among them, here 2.
  EXPECT_EQ(t->scenarioLevel, 4);
  EXPECT_EQ(t->scenarioAggregationLevel, 2);

  // Without scenario data: scenario level 1, scenario aggregation level 0.
  std::vector<Term*> high = termsAt(env, {0, 2, 5});
  auto* plain = new TensorWrapper(&env, Nested<Term*, 1>{high[0], high[1], high[2]}, {}, true);
  // Elements at levels 0, 2 and 5 give a data level of 6, one above the highest.
  EXPECT_EQ(plain->dataLevel, 6);
  EXPECT_EQ(plain->scenarioLevel, 1);
  EXPECT_EQ(plain->scenarioAggregationLevel, 0);
  EXPECT_TRUE(plain->deterministic());
}

TEST(TensorWrapper, FailedConstructionFilesNothing) {
  Env env(nullptr, nullptr, true);
  std::vector<Term*> m = termsAt(env, {0, 0});
  std::vector<Term*> s = termsAt(*env.twin, {0, 0, 0});
  const std::size_t owned = env.ownedObjects.size();
  const std::size_t twinOwned = env.twin->ownedObjects.size();
  // A ragged scenario is refused even though the main data are a valid 2×1.
  EXPECT_EQ(messageOf([&] {
              new TensorWrapper(&env, Nested<Term*, 2>{{m[0]}, {m[1]}}, {{{s[0], s[1]}, {s[2]}}}, true);
            }),
            orthotope);
  EXPECT_EQ(messageOf([&] { new TensorWrapper(&env, Nested<Term*, 3>{{}}, {}, true); }), orthotope);
  // After both refusals neither the environment nor its twin owns anything new.
  EXPECT_EQ(env.ownedObjects.size(), owned);
  EXPECT_EQ(env.twin->ownedObjects.size(), twinOwned);
}

// A canvas of one row of cells naming the given wrappers.
std::unique_ptr<TensorData<ReferenceTerm*>> cells(Env& env, const std::vector<TermWrapper*>& wrappers,
                                                  Shape shape = {}) {
  // Strides are row-major from the shape, and one ReferenceTerm is made per wrapper. Callers pass
  // as many wrappers as the shape's product, e.g. 4 for {1, 2, 2}, whose strides become {4, 2, 1}.
  auto data = std::make_unique<TensorData<ReferenceTerm*>>();
  if (shape.empty()) shape = {static_cast<std::int32_t>(wrappers.size())};
  data->shape = shape;
  data->strides.assign(shape.size(), 1);
  for (int k = static_cast<int>(shape.size()) - 2; k >= 0; --k) data->strides[k] = data->strides[k + 1] * shape[k + 1];
  for (TermWrapper* w : wrappers) data->elements.push_back(new ReferenceTerm(&env, 7, 0, w));
  return data;
}

TermWrapper* wrapperOf(Env& env, Term* t) {
  // A wrapper with only its main term set and no scenario terms.
  auto* w = new TermWrapper(&env);
  w->term = t;
  return w;
}

TEST(CanvasWrapper, LevelsFromTheNamedTermsFlagsAndRegistration) {
  Env env(nullptr, nullptr, false);
  std::vector<TermWrapper*> ws;
  for (Term* t : termsAt(env, {0, 2, 5})) ws.push_back(wrapperOf(env, t));
  const std::size_t owned = env.ownedObjects.size();
  // The canvas takes its data level from the terms the cells name, not from the cells.
  auto* c = new CanvasWrapper(&env, cells(env, ws), {});
  // The cells' own level (8) does not count.
  EXPECT_EQ(c->dataLevel, 6);
  EXPECT_EQ(c->dataAggregationLevel, 0);
  EXPECT_EQ(c->scenarioLevel, 1);
  EXPECT_EQ(c->scenarioAggregationLevel, 0);
  EXPECT_EQ(c->dimensions, 1);
  EXPECT_TRUE(c->singleDataSet());
  EXPECT_TRUE(c->readsDeterministic());
  EXPECT_EQ(env.ownedObjects.size(), owned + 1);
  ASSERT_EQ(env.canvasRegistry.canvases.size(), 1u);
  EXPECT_EQ(env.canvasRegistry.canvases[0], c);
  // The registry lists the canvas and maps the pair (canvas, 0) to its index 0.
  EXPECT_EQ(env.canvasRegistry.canvasIndex.at({c, 0}), 0);

  // Prepared data of three dimensions.
  auto* cube = new CanvasWrapper(&env, cells(env, {ws[0], ws[1], ws[2], ws[0]}, {1, 2, 2}), {});
  EXPECT_EQ(cube->dimensions, 3);

  // One cell naming a stochastic term.
  ws[1]->term->deterministic = false;
  auto* single = new CanvasWrapper(&env, cells(env, {ws[1]}), {});
  EXPECT_FALSE(single->deterministic());
  EXPECT_FALSE(single->readsDeterministic());
}

TEST(CanvasWrapper, ScenarioEntriesAndTheSingleDataSetFlag) {
  Env env(nullptr, nullptr, true);
  Env* twin = env.twin.get();
  TermWrapper* w = dataWrapper(env, Value(1.0));
  TermWrapper* v = dataWrapper(env, Value(2.0));
  // Only the per-scenario term is raised, so the main data level is unaffected.
  v->scenarioTerms[0]->raiseLevel(3);
  v->scenarioTerms[0]->raiseAggregationLevel(1);
  std::vector<std::unique_ptr<TensorData<ReferenceTerm*>>> scenario;
  scenario.push_back(cells(*twin, {w, v}));
  scenario.push_back(cells(*twin, {w, v}));
  auto* c = new CanvasWrapper(&env, cells(env, {w, v}), std::move(scenario));
  // Two sets of scenario cells make the canvas hold more than one data set; it stays deterministic
  // but no longer reads deterministically.
  EXPECT_FALSE(c->singleDataSet());
  EXPECT_TRUE(c->deterministic());
  EXPECT_FALSE(c->readsDeterministic());
  // The twin cells (level 8) and the per-scenario terms both count.
  EXPECT_EQ(c->scenarioLevel, 9);
  EXPECT_EQ(c->scenarioAggregationLevel, 1);
}

TEST(CanvasWrapper, MixedOrMissingCellsAndMissingScenarioCopiesFileNothing) {
  Env env(nullptr, nullptr, true);
  Env other(nullptr, nullptr, false);
  TermWrapper* mine = dataWrapper(env, Value(1.0));
  TermWrapper* foreign = wrapperOf(other, new MutableData(&other, 0, Value(1.0)));
  // A wrapper with no term at all.
  TermWrapper* empty = new TermWrapper(&env);
  // Two per-scenario terms, asked for the third.
  TermWrapper* two = dataWrapper(env, Value(1.0));
  two->scenarioTerms.push_back(new MutableData(env.twin.get(), 0, Value(1.0)));
  const std::size_t owned = env.ownedObjects.size();
  const auto build = [&](std::unique_ptr<TensorData<ReferenceTerm*>> main,
                         std::vector<std::unique_ptr<TensorData<ReferenceTerm*>>> scenario = {}) {
    return messageOf([&] { new CanvasWrapper(&env, std::move(main), std::move(scenario)); });
  };
  // A foreign term, a wrapper without a term, and a null cell are each refused with the
  // mixed-environments text.
  EXPECT_EQ(build(cells(env, {mine, foreign})), mixed);
  EXPECT_EQ(build(cells(env, {empty})), mixed);
  auto withNull = cells(env, {mine});
  withNull->elements.push_back(nullptr);
  withNull->shape = {2};
  EXPECT_EQ(build(std::move(withNull)), mixed);
  std::vector<std::unique_ptr<TensorData<ReferenceTerm*>>> three;
  for (int i = 0; i < 3; ++i) three.push_back(cells(*env.twin, {two}));
  // Three scenario copies ask for the third per-scenario term of two, which holds only two. The
  // refusal message is checked only for containing 501.
  EXPECT_NE(build(cells(env, {two}), std::move(three)).find("501"), std::string::npos);
  // None of the four refusals left an owned object or a registered canvas.
  EXPECT_EQ(env.ownedObjects.size(), owned);
  EXPECT_TRUE(env.canvasRegistry.canvases.empty());
}

TEST(ConstantWrappers, AllLevelsZeroAndBothFlagsSet) {
  Env env(nullptr, nullptr, false);
  auto data = std::make_unique<TensorData<bool>>();
  flattenNested<bool, 2>(*data, {{true, false}, {false, true}});
  // A constant canvas of bools and, below, a constant tensor of integers, each given its dimension
  // count directly.
  auto* c = new CanvasWrapper(&env, std::move(data), 2);
  auto ints = std::make_unique<TensorData<std::int64_t>>();
  flattenNested<std::int64_t, 1>(*ints, {4, 5});
  auto* t = new TensorWrapper(&env, std::move(ints), 1);
  // The two constant element types report different dataType codes.
  EXPECT_EQ(c->dataType, 3);
  EXPECT_EQ(t->dataType, 2);
  EXPECT_EQ(c->constant<bool>().elements, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(t->constant<std::int64_t>().elements[1], 5);
  for (const auto* w : {static_cast<const Tarvik_Impl::ArrayWrapper<ReferenceTerm*>*>(c)}) {
    // Constant wrappers have every level zero, both flags set and no main data; they are not
    // entered in the canvas registry.
    EXPECT_EQ(w->dataLevel + w->scenarioLevel + w->dataAggregationLevel + w->scenarioAggregationLevel, 0);
    EXPECT_TRUE(w->firstFlag && w->secondFlag);
    EXPECT_EQ(w->mainData, nullptr);
  }
  EXPECT_EQ(t->dataLevel + t->scenarioLevel + t->dataAggregationLevel + t->scenarioAggregationLevel, 0);
  EXPECT_TRUE(t->deterministic());
  EXPECT_EQ(c->dimensions, 2);
  EXPECT_TRUE(env.canvasRegistry.canvases.empty());
}

// ---- Index terms ----

const std::string dimensionality = "Indexing Error: Number of indices does not match tensor dimensionality!\n";

// A value carrying x but flagged undefined, as index rules treat it.
Value undefinedValue(double x) {
  Value v(x);
  v.undefined = 1;
  return v;
}

TEST(IndexRule, RoundsHalfAwayFromZeroAndClampsToPositionZero) {
  Env env(nullptr, nullptr, false);
  TensorData<double> row;
  flattenNested<double, 1>(row, {10, 11, 12, 13});
  auto* i = new MutableData(&env, 0, Value(0L));
  // A one-dimensional index over four constants 10 to 13.
  auto* t = new ConstGenIndex<double>(&env, {i}, row);
  struct Case {
    Value index;
    double value;
    bool undefined;
  };
  // Indices round half away from zero. 2.5 gives 3 and 13, -0.5 gives -1, which is out of range,
  // and 4 is past the end; every out-of-range result, NaN and huge values read position 0. A bool
  // index reads as 0 or 1, and an undefined index reads position 0 while flagging the result
  // undefined.
  const std::vector<Case> cases = {
      {Value(2.5), 13, false},        {Value(2.4999999), 12, false}, {Value(-0.5), 10, false},
      {Value(1.5), 12, false},        {Value(-2.5), 10, false},      {Value(4L), 10, false},
      {Value(3L), 13, false},         {Value(true), 11, false},      {Value(1e300), 10, false},
      {Value(std::nan("")), 10, false}, {Value(-1e300), 10, false},  {undefinedValue(2.0), 10, true},
  };
  for (const Case& c : cases) {
    i->setValue(c.index);
    // setValue only records the change; propagate brings the index term up to date before it is
    // read.
    env.propagate();
    EXPECT_EQ(t->current.toDouble(), c.value) << c.index.toDouble();
    EXPECT_EQ(t->current.undefined == 1, c.undefined) << c.index.toDouble();
    EXPECT_TRUE(t->current.isDouble());
  }
  // Element types: a bool entry reads one bit, an integer entry a long.
  TensorData<bool> bits;
  flattenNested<bool, 2>(bits, {{false, false}, {false, true}});
  auto* one = new MutableData(&env, 0, Value(1L));
  // Index (1, 1) of the 2×2 bool grid reads its single true entry.
  auto* b = new ConstGenIndex<bool>(&env, {one, one}, bits);
  EXPECT_TRUE(b->current.getBool());
  TensorData<std::int64_t> ints;
  flattenNested<std::int64_t, 1>(ints, {7, 8});
  EXPECT_EQ((new ConstGenIndex<std::int64_t>(&env, {one}, ints))->current.getLong(), 8);
}

TEST(IndexRule, UndefinedFirstIndexAndOutOfRangeSecondGiveAnUndefinedCornerValue) {
  Env env(nullptr, nullptr, false);
  std::vector<Term*> m = termsAt(env, {0, 0, 0, 0, 0, 0});
  for (int k = 0; k < 6; ++k) m[k]->setValue(Value(static_cast<long>(k + 1)));
  // Elements hold 1 to 6 in row-major order.
  auto* tensor = new TensorWrapper(&env, Nested<Term*, 2>{{m[0], m[1], m[2]}, {m[3], m[4], m[5]}}, {}, true);
  auto* i = new MutableData(&env, 0, undefinedValue(1.0));
  auto* j = new MutableData(&env, 0, Value(7L));
  // The undefined i and the out-of-range j (7 against 3 columns) both read as 0, so the term shows
  // element (0, 0), which holds 1, flagged undefined.
  auto* t = new GenIndexTensor(&env, {i, j}, *tensor->mainData, tensor->dataLevel, 0, true);
  EXPECT_EQ(t->current.toDouble(), 1.0);
  EXPECT_EQ(t->current.undefined, 1);
  EXPECT_EQ(t->indexValues, (std::vector<std::int32_t>{0, 0}));
  // A change of the selected element keeps the flag while the index is undefined.
  m[0]->setValue(Value(9L));
  env.propagate();
  EXPECT_EQ(t->current.toDouble(), 9.0);
  EXPECT_EQ(t->current.undefined, 1);
  // The term stands above the selected elements and the indices.
  EXPECT_GT(t->level, m[5]->level);
  EXPECT_GE(t->level, tensor->dataLevel);
}

TEST(IndexTerms, AWrongIndexCountIsRefusedBeforeAnythingIsLinked) {
  Env env(nullptr, nullptr, false);
  TensorData<double> grid;
  flattenNested<double, 2>(grid, {{1, 2, 3}, {4, 5, 6}});
  auto* i = new MutableData(&env, 0, Value(0L));
  const std::size_t composites = env.composites.size();
  // Three indices and one index against a 2D grid, and two indices against a 1D term tensor, are
  // all refused.
  EXPECT_EQ(messageOf([&] { new ConstGenIndex<double>(&env, {i, i, i}, grid); }), dimensionality);
  EXPECT_EQ(messageOf([&] { new ConstGenIndex<double>(&env, {i}, grid); }), dimensionality);
  TensorData<Term*> terms;
  flattenNested<Term*, 1>(terms, {i});
  EXPECT_EQ(messageOf([&] { new GenIndexTensor(&env, {i, i}, terms, 1, 0, true); }), dimensionality);
  EXPECT_EQ(env.composites.size(), composites);
  // The index term i gains no parent, so nothing was linked before the refusal.
  EXPECT_EQ(i->parents.count, 0);
}

TEST(IndexTerms, OnlyTheSelectedElementReachesTheTerm) {
  Env env(nullptr, nullptr, false);
  std::vector<Term*> m = termsAt(env, {0, 0, 0});
  std::vector<TermWrapper*> ws;
  for (Term* t : m) ws.push_back(wrapperOf(env, t));
  auto* tensor = new TensorWrapper(&env, Nested<Term*, 1>{m[0], m[1], m[2]}, {}, true);
  auto* canvas = new CanvasWrapper(&env, cells(env, ws), {});
  auto* i = new MutableData(&env, 0, Value(0L));
  // A reads the term tensor and b reads the canvas, both through the same index i.
  auto* a = new GenIndexTensor(&env, {i}, *tensor->mainData, tensor->dataLevel, 0, true);
  auto* b = new GenIndex(&env, {i}, *canvas->mainData, true, canvas->dataLevel, 0, -1);
  // Levels: above the canvas and above every cell (the cells stand at 8).
  EXPECT_GE(b->level, 9);
  // m[2] is not selected while i is 0, so changing it queues nothing.
  m[2]->setValue(Value(5.0));
  EXPECT_EQ(env.dirtyHeap.size(), 0u);
  i->setValue(Value(2L));
  env.propagate();
  EXPECT_EQ(a->current.toDouble(), 5.0);
  EXPECT_EQ(b->current.toDouble(), 5.0);
  // Now the old element is the one that does not count.
  m[0]->setValue(Value(4.0));
  // Once i moves to 2, m[0] is no longer linked, so its change queues nothing either.
  EXPECT_EQ(env.dirtyHeap.size(), 0u);
  m[2]->setValue(Value(6.0));
  env.propagate();
  EXPECT_EQ(a->current.toDouble(), 6.0);
  EXPECT_EQ(b->current.toDouble(), 6.0);
  // Redirecting the selected cell shows the new wrapper's term at once.
  canvas->mainData->elements[2]->toggleChangeFlag(ws[0]);
  env.propagate();
  EXPECT_EQ(b->current.toDouble(), 4.0);
  EXPECT_EQ(b->selectedWrapper, ws[0]);
  m[2]->setValue(Value(1.0));
  // After the redirection m[2] reaches only a; b's changes come from m[0] instead.
  EXPECT_TRUE(b->changedPositions.empty());
  EXPECT_FALSE(a->changedPositions.empty());
  m[0]->setValue(Value(3.0));
  env.propagate();
  EXPECT_EQ(b->current.toDouble(), 3.0);
}

TEST(IndexTerms, AfterReattachingTheCanvasIndexEvaluatesInFull) {
  Env env(nullptr, nullptr, false);
  std::vector<Term*> m = termsAt(env, {0, 0});
  m[1]->setValue(Value(8.0));
  auto* canvas = new CanvasWrapper(&env, cells(env, {wrapperOf(env, m[0]), wrapperOf(env, m[1])}), {});
  auto* i = new MutableData(&env, 0, Value(0L));
  auto* b = new GenIndex(&env, {i}, *canvas->mainData, true, canvas->dataLevel, 0, -1);
  // While detached, the index term hears nothing from its operands.
  b->detachOperands();
  i->setValue(Value(1L));  // unheard while detached
  EXPECT_TRUE(b->changedPositions.empty());
  b->attachOperands();
  env.propagate();
  // After reattaching, the term evaluates from the current index 1 and links m[1] as its selected
  // operand.
  EXPECT_EQ(b->current.toDouble(), 8.0);
  EXPECT_EQ(b->operands[1], m[1]);
  // The old element's link went with the move.
  EXPECT_EQ(m[0]->parents.count, 0);
}

TEST(IndexTerms, StochasticElementsAndCanvasesMakeTheTermStochastic) {
  Env env(nullptr, nullptr, false);
  std::vector<Term*> m = termsAt(env, {0, 0});
  auto* i = new MutableData(&env, 0, Value(0L));
  auto* tensor = new TensorWrapper(&env, Nested<Term*, 1>{m[0], m[1]}, {}, false);
  // Only the flag passed to the index term decides here: false gives a stochastic term, true a
  // deterministic one, whatever the wrapper was built with.
  EXPECT_FALSE((new GenIndexTensor(&env, {i}, *tensor->mainData, 1, 0, false))->deterministic);
  EXPECT_TRUE((new GenIndexTensor(&env, {i}, *tensor->mainData, 1, 0, true))->deterministic);
  auto* canvas = new CanvasWrapper(&env, cells(env, {wrapperOf(env, m[0])}), {});
  EXPECT_FALSE((new GenIndex(&env, {i}, *canvas->mainData, false, 1, 0, -1))->deterministic);
}

TEST(IndexTerms, ATwinCopyNeedsAScenarioTermInEveryCell) {
  Env env(nullptr, nullptr, true);
  Env* twin = env.twin.get();
  TermWrapper* w = dataWrapper(env, Value(1.0));
  w->scenarioTerms.push_back(new MutableData(twin, 0, Value(2.0)));
  TermWrapper* x = dataWrapper(env, Value(3.0));
  x->scenarioTerms.push_back(new MutableData(twin, 0, Value(4.0)));
  x->scenarioTerms.push_back(new MutableData(twin, 0, Value(5.0)));
  // dataWrapper gives each wrapper one scenario term at entry 0, so w ends with two entries and x
  // with three.
  auto data = cells(*twin, {x, w});
  auto* i = new MutableData(twin, 0, Value(0L));
  const std::size_t composites = twin->composites.size();
  // Scenario 2 needs a third entry in every cell, and w has only two. The refusal adds no
  // composite to the twin.
  EXPECT_NE(messageOf([&] { new GenIndex(twin, {i}, *data, true, 1, 0, 2); }).find("501"), std::string::npos);
  EXPECT_EQ(twin->composites.size(), composites);
  auto* copy = new GenIndex(twin, {i}, *data, true, 1, 0, 1);
  // Scenario 1 reads entry 1 of each cell: 4.0 from x at position 0, then 2.0 from w at position
  // 1.
  EXPECT_EQ(copy->current.toDouble(), 4.0);
  i->setValue(Value(1L));
  twin->propagate();
  EXPECT_EQ(copy->current.toDouble(), 2.0);
}

// Random moves of indices (in range, out of range, fractional, undefined),
// element values and, for the canvas, cell redirections; after each drain
// every index term shows what a fresh evaluation shows, and what the data
// say directly.
TEST(IndexTerms, IncrementalValueEqualsFullRecomputeUnderRandomMoves) {
  Env env(nullptr, nullptr, false);
  const int rows = 3, columns = 4;
  std::vector<Term*> m = termsAt(env, std::vector<int>(rows * columns, 0));
  std::vector<TermWrapper*> ws;
  for (Term* t : m) ws.push_back(wrapperOf(env, t));
  Nested<Term*, 2> grid(rows);
  for (int r = 0; r < rows; ++r) grid[r].assign(m.begin() + r * columns, m.begin() + (r + 1) * columns);
  // The same twelve terms back a 3×4 tensor and, through the wrappers, a 3×4 canvas.
  auto* tensor = new TensorWrapper(&env, grid, {}, true);
  auto* canvas = new CanvasWrapper(&env, cells(env, ws, {rows, columns}), {});
  std::vector<MutableData*> idx;
  for (int k = 0; k < 4; ++k) idx.push_back(new MutableData(&env, 0, Value(0L)));
  TensorData<double> constants;
  constants.shape = {rows, columns};
  constants.strides = {columns, 1};
  for (int p = 0; p < rows * columns; ++p) constants.elements.push_back(100.0 + p);
  auto* a = new GenIndexTensor(&env, {idx[0], idx[1]}, *tensor->mainData, tensor->dataLevel, 0, true);
  auto* b = new GenIndex(&env, {idx[2], idx[3]}, *canvas->mainData, true, canvas->dataLevel, 0, -1);
  // c shares idx[0] with a and idx[3] with b, so one index change must update two terms.
  auto* c = new ConstGenIndex<double>(&env, {idx[0], idx[3]}, constants);
  // The canvas's cells stand for these positions (redirections move them).
  std::vector<int> standsFor(rows * columns);
  for (int p = 0; p < rows * columns; ++p) standsFor[p] = p;

  // Mirrors the index rule. Undefined gives 0; otherwise it adds just under one half with the
  // value's sign and truncates, so 1.6 gives 2. NaN and out-of-range results fall back to 0.
  const auto clamp = [](const Value& v, int extent) {
    if (v.undefined == 1) return 0;
    const double r = std::trunc(v.toDouble() + std::copysign(0.49999999999999994, v.toDouble()));
    return r >= 0 && r < extent ? static_cast<int>(r) : 0;
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, 99);
  for (int step = 0; step < 3000; ++step) {
    const int moves = 1 + pick(rng) % 3;
    for (int n = 0; n < moves; ++n) {
      const int kind = pick(rng) % 3;
      if (kind == 0) {
        MutableData* i = idx[pick(rng) % 4];
        const int choice = pick(rng) % 10;
        // One draw in ten is undefined, two are fractional in [-6.25, 6.125], and the rest are
        // integers 0 to 4. Integers 3 and 4 are out of range for rows, and 4 is out of range for
        // columns.
        if (choice == 0)
          i->setValue(undefinedValue(1.0));
        else if (choice < 3)
          i->setValue(Value((pick(rng) - 50) / 8.0));
        else
          i->setValue(Value(static_cast<long>(pick(rng) % 5)));
      } else if (kind == 1) {
        m[pick(rng) % m.size()]->setValue(Value(static_cast<double>(pick(rng))));
      } else {
        // Redirects a cell of the canvas only; the tensor keeps its fixed elements.
        const int cell = pick(rng) % (rows * columns), to = pick(rng) % (rows * columns);
        canvas->mainData->elements[cell]->toggleChangeFlag(ws[to]);
        standsFor[cell] = to;
      }
    }
    env.propagate();
    // Checks the expected value and flag, then recomputes the term from scratch and requires the
    // same value and flag as the incremental result.
    const auto expectAt = [&](Term* t, double value, bool undefined) {
      ASSERT_EQ(t->current.toDouble(), value) << "step " << step;
      ASSERT_EQ(t->current.undefined == 1, undefined) << "step " << step;
      const Value incremental = t->current;
      static_cast<Tarvik_Impl::Composite*>(static_cast<Tarvik_Impl::CompositeTerm*>(t))->recompute();
      ASSERT_EQ(t->current.toDouble(), incremental.toDouble()) << "step " << step;
      ASSERT_EQ(t->current.undefined, incremental.undefined) << "step " << step;
    };
    const Value* v = nullptr;
    const auto undef = [&](int x, int y) {
      return idx[x]->current.undefined == 1 || idx[y]->current.undefined == 1;
    };
    const int p01 = clamp(idx[0]->current, rows) * columns + clamp(idx[1]->current, columns);
    const int p23 = clamp(idx[2]->current, rows) * columns + clamp(idx[3]->current, columns);
    const int p03 = clamp(idx[0]->current, rows) * columns + clamp(idx[3]->current, columns);
    v = &m[p01]->current;
    expectAt(a, v->toDouble(), undef(0, 1));
    v = &m[standsFor[p23]]->current;
    expectAt(b, v->toDouble(), undef(2, 3));
    expectAt(c, 100.0 + p03, undef(0, 3));
    // An ASSERT inside a lambda returns only from the lambda, so the loop stops here on the first
    // fatal failure.
    if (HasFatalFailure()) return;
  }
}

}  // namespace

// ---- Scalar product ----

TEST(ScalarProduct, KindsOfTheSum) {
  Env env(nullptr, nullptr, false);
  // The first list gives the left factors and the second the right factors; the operand list is
  // the left list followed by the right list, so they pair up by position.
  const auto product = [&](std::vector<Value> a, std::vector<Value> b) {
    std::vector<Term*> operands = test_fixtures::terms(test_fixtures::leavesOf(env, a));
    for (Term* t : test_fixtures::terms(test_fixtures::leavesOf(env, b))) operands.push_back(t);
    return new Tarvik_Impl::ScalarProduct(&env, operands);
  };
  // 1 × 3 + 2 × 4 = 11 stays integral.
  const auto* integers = product({Value(1L), Value(2L)}, {Value(3L), Value(4L)});
  EXPECT_TRUE(integers->current.isLong());
  EXPECT_EQ(integers->current.toDouble(), 11.0);
  // 2 × 1.5 + true × 4 = 7; one real factor makes the sum real.
  const auto* mixedKinds = product({Value(2L), Value(true)}, {Value(1.5), Value(4L)});
  EXPECT_TRUE(mixedKinds->current.isDouble());
  EXPECT_EQ(mixedKinds->current.toDouble(), 7.0);
  // No operands give an integral 0.
  const auto* none = product({}, {});
  EXPECT_TRUE(none->current.isLong());
  EXPECT_EQ(none->current.toDouble(), 0.0);
  // Beyond 64 bits the integral sum turns real instead of wrapping.
  const long big = std::numeric_limits<long>::max();
  // max + max does not fit in a long, so the result is the real 2 × max.
  const auto* huge = product({Value(big), Value(big)}, {Value(1L), Value(1L)});
  EXPECT_EQ(huge->current.toDouble(), 2.0 * static_cast<double>(big));
}

// Random changes of one or several operands, undefined values and
// infinities among them: the incremental sum always equals a fresh
// evaluation, and is defined again once no product is undefined.
TEST(ScalarProduct, IncrementalValueEqualsFullRecomputeUnderRandomChanges) {
  Env env(nullptr, nullptr, false);
  const int n = 6;
  std::vector<MutableData*> leaves;
  // Leaves k and n + k form the k-th product.
  for (int k = 0; k < 2 * n; ++k) leaves.push_back(new MutableData(&env, 0, Value(static_cast<long>(k))));
  auto* sp = new Tarvik_Impl::ScalarProduct(&env, test_fixtures::terms(leaves));
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(0, 99);
  for (int step = 0; step < 4000; ++step) {
    // Every 50th step allows up to 12 changes, so most leaves change at once; other steps make one
    // to three changes.
    const int changes = 1 + pick(rng) % (step % 50 == 0 ? 12 : 3);
    for (int c = 0; c < changes; ++c) {
      MutableData* leaf = leaves[pick(rng) % leaves.size()];
      const int choice = pick(rng);
      // Draws 0–4 are undefined, 5 is +∞, 6 is -∞, 7–49 are integers from -50 to 49, and the rest
      // are quarters from -12.5 to 12.25.
      if (choice < 5)
        leaf->setValue(undefinedValue(1.0));
      else if (choice < 7)
        leaf->setValue(Value(choice == 5 ? HUGE_VAL : -HUGE_VAL));
      else if (choice < 50)
        leaf->setValue(Value(static_cast<long>(pick(rng) - 50)));
      else
        leaf->setValue(Value((pick(rng) - 50) / 4.0));
    }
    env.propagate();
    // Products with an undefined factor are skipped. Any undefined product makes only the flag
    // comparable, and the result must be integral only if every defined factor is.
    double expected = 0.0;
    bool undefined = false, integral = true;
    for (int i = 0; i < n; ++i) {
      const Value& a = leaves[i]->current;
      const Value& b = leaves[n + i]->current;
      undefined = undefined || a.undefined == 1 || b.undefined == 1;
      if (a.undefined == 1 || b.undefined == 1) continue;
      integral = integral && a.isIntegral() && b.isIntegral();
      expected += a.toDouble() * b.toDouble();
    }
    ASSERT_EQ(sp->current.undefined == 1, undefined) << "step " << step;
    if (undefined) continue;
    ASSERT_EQ(sp->current.isLong(), integral) << "step " << step;
    // ∞ × 0 or +∞ + -∞ yields NaN, which can only be checked with isnan; a single infinity must
    // match exactly, and finite sums are checked within a relative tolerance.
    if (std::isnan(expected))
      ASSERT_TRUE(std::isnan(sp->current.toDouble())) << "step " << step;
    else if (std::isinf(expected))
      ASSERT_EQ(sp->current.toDouble(), expected) << "step " << step;
    else
      ASSERT_NEAR(sp->current.toDouble(), expected, 1e-9 * (1.0 + std::fabs(expected))) << "step " << step;
  }
}

// ---- Assignments ----

// Random moves of the assignments' indices (several at once, collisions
// and exchanges among them), redirections of input cells and a canvas read
// through an index term: after every drain each result cell names what the
// current positions say (the first assignment on a shared cell wins), the
// reader shows that term's value, and nothing throws.
TEST(Assignment, IncrementalTargetsEqualACountOfTheCurrentPositions) {
  Env env(nullptr, nullptr, false);
  // Twelve input cells and five assignments, each with a row index and a column index.
  const int rows = 3, columns = 4, n = rows * columns, m = 5;
  std::vector<Term*> inputs = termsAt(env, std::vector<int>(n, 0));
  std::vector<TermWrapper*> inputWrappers;
  for (int p = 0; p < n; ++p) {
    inputs[p]->setValue(Value(static_cast<long>(p)));
    inputWrappers.push_back(wrapperOf(env, inputs[p]));
  }
  auto* input = new CanvasWrapper(&env, cells(env, inputWrappers, {rows, columns}), {});
  std::vector<TermWrapper*> values;
  for (int h = 0; h < m; ++h) values.push_back(wrapperOf(env, new MutableData(&env, 0, Value(100L + h))));
  std::vector<MutableData*> idx;
  // Operands are the input cells first, then each assignment's row and column index in turn;
  // flatPosition below reads the pair 2h, 2h+1.
  std::vector<Term*> operands(input->mainData->elements.begin(), input->mainData->elements.end());
  // Assignment h starts at (0, h): no collision.
  for (int h = 0; h < m; ++h)
    for (int k = 0; k < 2; ++k) {
      idx.push_back(new MutableData(&env, 0, Value(static_cast<long>(k == 0 ? 0 : h))));
      operands.push_back(idx.back());
    }
  auto* object = new Tarvik_Impl::AssignmentObject(&env, operands, *input->mainData, values);
  // The assignment's result cells are moved into a canvas of their own, which the reader indexes.
  auto* result = new CanvasWrapper(&env, std::move(object->result), {});
  MutableData* r = new MutableData(&env, 0, Value(0L));
  MutableData* c = new MutableData(&env, 0, Value(0L));
  auto* reader = new GenIndex(&env, {r, c}, *result->mainData, true, result->dataLevel, 0, -1);
  std::vector<int> inputTarget(n);
  for (int p = 0; p < n; ++p) inputTarget[p] = p;

  std::mt19937 rng(5);
  std::uniform_int_distribution<int> pick(0, 999);
  for (int step = 0; step < 3000; ++step) {
    for (int moves = 1 + pick(rng) % 3; moves > 0; --moves) {
      const int kind = pick(rng) % 4;
      if (kind <= 1) {
        // One draw in seven is fractional, from -1 to 5.125; the rest are integers 0 to 4, so
        // collisions and out-of-range positions both occur.
        idx[pick(rng) % idx.size()]->setValue(pick(rng) % 7 == 0 ? Value((pick(rng) % 50) / 8.0 - 1.0)
                                                                   : Value(static_cast<long>(pick(rng) % 5)));
      } else if (kind == 2) {
        const int cell = pick(rng) % n, to = pick(rng) % n;
        input->mainData->elements[cell]->toggleChangeFlag(inputWrappers[to]);
        inputTarget[cell] = to;
      } else {
        (pick(rng) % 2 == 0 ? r : c)->setValue(Value(static_cast<long>(pick(rng) % 4)));
      }
    }
    ASSERT_NO_THROW(env.propagate()) << "step " << step;
    std::vector<int> count(n, 0), owner(n, -1);
    for (int h = 0; h < m; ++h) {
      // A negative position means the assignment targets no cell this step.
      const auto f = Tarvik_Impl::AssignmentObject::flatPosition({idx[2 * h], idx[2 * h + 1]}, *input->mainData, n);
      if (f < 0) continue;
      // Assignments are scanned in order, so the lowest-numbered one on a shared cell owns it.
      if (count[f]++ == 0) owner[f] = h;
    }
    for (int p = 0; p < n; ++p) {
      // A cell no assignment targets must name whatever input wrapper the input cell currently
      // names.
      const TermWrapper* expected = count[p] == 0 ? inputWrappers[inputTarget[p]] : values[owner[p]];
      ASSERT_EQ(result->mainData->elements[p]->target, expected) << "step " << step << " cell " << p;
    }
    const int rr = static_cast<int>(r->current.toDouble()), cc = static_cast<int>(c->current.toDouble());
    // r ranges over 0 to 3, so 3 (past the three rows) reads row 0; c ranges over 0 to 3 and
    // always fits the four columns.
    const int at = (rr < rows ? rr : 0) * columns + (cc < columns ? cc : 0);
    const Term* shown = result->mainData->elements[at]->target->term;
    ASSERT_EQ(reader->current.toDouble(), shown->current.toDouble()) << "step " << step;
    ASSERT_EQ(reader->current.undefined == 1, shown->current.undefined == 1) << "step " << step;
  }
}

// The assignment sits one above both its frame (one above its operands) and
// its value terms; its cells two above it.
TEST(Assignment, LevelIsOneAboveTheFrameAndTheValues) {
  struct Case {
    int indexLevel, valueLevel;
  };
  // Each case raises either the index term, the value term or both, so each side of the maximum is
  // tested.
  for (const Case& k : {Case{7, 0}, Case{0, 8}, Case{7, 8}}) {
    Env env(nullptr, nullptr, false);
    std::vector<Term*> inputs = termsAt(env, {0, 0});
    auto* input = new CanvasWrapper(&env, cells(env, {wrapperOf(env, inputs[0]), wrapperOf(env, inputs[1])}), {});
    std::vector<Term*> operands(input->mainData->elements.begin(), input->mainData->elements.end());
    operands.push_back(new MutableData(&env, k.indexLevel, 0, Value(0L)));
    int frame = 0;
    // The frame is computed from the actual operand levels, cells included, so the expectation
    // holds whatever level the cells have.
    for (const Term* t : operands) frame = std::max(frame, t->level + 1);
    std::vector<TermWrapper*> values{wrapperOf(env, new MutableData(&env, k.valueLevel, 0, Value(5L)))};
    auto* object = new Tarvik_Impl::AssignmentObject(&env, operands, *input->mainData, values);
    EXPECT_EQ(object->level, std::max(frame, k.valueLevel) + 1) << k.indexLevel << " " << k.valueLevel;
    // Every result cell stands exactly two levels above the assignment object.
    for (const Term* cell : object->result->elements) EXPECT_EQ(cell->level, object->level + 2);
  }
}
