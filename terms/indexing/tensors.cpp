/*
 * Flattens nested lists into row-major arrays and builds the tensor and canvas wrappers that hold
 * such arrays in an environment. flattenNested reads the shape along the first entries and tests
 * the whole list. Only then does it allocate and copy. A wrapper of terms is first flattened or
 * handed its arrays, then checked, then given its levels, which transduces its elements in place.
 * It is filed in the environment's owned objects last, so a throw at any earlier step leaves
 * nothing filed. Constant wrappers go through fileConstant, and a canvas copy at another
 * aggregation level is also entered in the canvas registry under its source and level.
 */
#include "terms/indexing/tensors.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/env.h"
#include "terms/messages.h"

namespace Tarvik_Impl {

namespace {

// One level of a nested list: reads the extents along the first entries,
// tests every list against them in walk order, and copies the innermost lists.
template <typename T, int D>
struct NestedWalk {
  using List = Nested<T, D>;

  // Records this level's extent and descends along the first entry: {{1,2,3},{4,5,6}} at D = 2
  // gives extents [2, 3]. An empty list above the innermost level returns false, so {} at D = 2 is
  // refused before any test of the rest.
  static bool readShape(const List& list, std::int32_t* extents) {
    extents[0] = static_cast<std::int32_t>(list.size());
    if (list.empty()) return false;  // nothing to read the next extent from
    return NestedWalk<T, D - 1>::readShape(list[0], extents + 1);
  }
  // Every entry must have exactly the next extent and pass the same test one level down:
  // {{1,2},{3}} fails at its second entry, 1 against 2. The top level's own size needs no test, as
  // extents[0] was read from it.
  static bool isOrthotope(const List& list, const std::int32_t* extents) {
    for (const auto& entry : list) {
      if (static_cast<std::int64_t>(entry.size()) != extents[1]) return false;
      if (!NestedWalk<T, D - 1>::isOrthotope(entry, extents + 1)) return false;
    }
    return true;
  }
  // Recurses entry by entry, so the innermost lists are appended in walk order and the last index
  // varies fastest.
  static void copy(const List& list, std::vector<T>& elements, std::size_t& offset) {
    for (const auto& entry : list) NestedWalk<T, D - 1>::copy(entry, elements, offset);
  }
};

// The innermost level ends the recursion: its extent is always readable, even when it is 0, and it
// has no deeper lists to test.
template <typename T>
struct NestedWalk<T, 1> {
  using List = Nested<T, 1>;

  static bool readShape(const List& list, std::int32_t* extents) {
    extents[0] = static_cast<std::int32_t>(list.size());
    return true;
  }
  static bool isOrthotope(const List&, const std::int32_t*) { return true; }
  // Writes into room that flattenNested sized beforehand from the checked shape; offset carries
  // the running position from one innermost list to the next.
  static void copy(const List& list, std::vector<T>& elements, std::size_t& offset) {
    for (std::size_t i = 0; i < list.size(); ++i) elements[offset + i] = list[i];
    offset += list.size();
  }
};

// The first non-null element's environment (the twin for scenario data).
template <typename T>
Env* environmentOf(const std::vector<T>& elements) {
  // Null elements are skipped; an empty or all-null list gives null, and the caller then
  // transduces nothing.
  for (const T element : elements)
    if (element != nullptr) return element->env;
  return nullptr;
}

}  // namespace

template <typename T, int D>
void flattenNested(TensorData<T>& out, const Nested<T, D>& list) {
  static_assert(D >= 1 && D <= 6, "a tensor has one to six dimensions");
  std::vector<std::int32_t> shape(D, 0);
  // The whole list is tested before anything is allocated, so a ragged list
  // with a huge first row cannot make a huge array first.
  if (!NestedWalk<T, D>::readShape(list, shape.data()) || !NestedWalk<T, D>::isOrthotope(list, shape.data())) {
    // On refusal `out` is emptied before the throw, whatever it held before.
    out.shape.clear();
    out.strides.clear();
    out.elements.clear();
    throw std::runtime_error(messages::tensorNotOrthotope);
  }
  std::vector<std::int64_t> strides(D, 1);
  // Row-major strides from the last dimension inward: shape [2, 3, 4] gives strides [12, 4, 1].
  for (int k = D - 2; k >= 0; --k) strides[k] = strides[k + 1] * shape[k + 1];
  // The element count is the first stride times the first extent, 12 × 2 = 24 for that shape; a
  // zero extent anywhere makes it 0.
  std::vector<T> elements(static_cast<std::size_t>(strides[0] * shape[0]));
  std::size_t offset = 0;
  NestedWalk<T, D>::copy(list, elements, offset);
  // `out` is replaced only after the copy, so an exception from an earlier step leaves it cleared
  // or untouched.
  out.shape = std::move(shape);
  out.strides = std::move(strides);
  out.elements = std::move(elements);
}

// Explicit instantiations for each element type at every depth the static_assert allows, as the
// template is defined only in this file.
#define TARVIK_FLATTEN_INSTANCES(T)                                             \
  template void flattenNested<T, 1>(TensorData<T>&, const Nested<T, 1>&);      \
  template void flattenNested<T, 2>(TensorData<T>&, const Nested<T, 2>&);      \
  template void flattenNested<T, 3>(TensorData<T>&, const Nested<T, 3>&);      \
  template void flattenNested<T, 4>(TensorData<T>&, const Nested<T, 4>&);      \
  template void flattenNested<T, 5>(TensorData<T>&, const Nested<T, 5>&);      \
  template void flattenNested<T, 6>(TensorData<T>&, const Nested<T, 6>&);
TARVIK_FLATTEN_INSTANCES(Term*)
TARVIK_FLATTEN_INSTANCES(TermWrapper*)
TARVIK_FLATTEN_INSTANCES(std::int64_t)
TARVIK_FLATTEN_INSTANCES(double)
TARVIK_FLATTEN_INSTANCES(bool)
#undef TARVIK_FLATTEN_INSTANCES

// ---- The shared layout ----

template <typename T>
constexpr std::uint8_t constantCode() {
  // Maps the element type to the DataType code: double gives 1, std::int64_t gives 2, and any
  // other type gives 3, which the isConstantElement constraint narrows to bool.
  return std::is_same_v<T, double> ? 1 : std::is_same_v<T, std::int64_t> ? 2 : 3;
}

namespace {

// Turns a missing environment into std::invalid_argument before any member is set from it.
Env* requireEnvironment(Env* environment) {
  if (environment == nullptr) throw std::invalid_argument("A tensor or canvas needs an environment.");
  return environment;
}

// Room for one more owned object, so that filing a wrapper cannot fail.
void roomForOneOwned(Env& environment) {
  std::vector<EnvObject*>& owned = environment.ownedObjects;
  // Grows the capacity only when it is full, to at least 16 or to double the old one, so the
  // push_back that files the wrapper afterwards needs no allocation.
  if (owned.size() == owned.capacity()) owned.reserve(std::max<std::size_t>(16, 2 * owned.capacity()));
}

}  // namespace

template <typename Element>
void ArrayWrapper<Element>::attach(Env* environment) {
  // A null environment leaves the wrapper unchanged and unfiled.
  if (environment == nullptr) return;
  env = environment;
  environment->ownedObjects.push_back(this);
}

template <typename Element>
void ArrayWrapper<Element>::fileConstant(Env* environment, std::uint8_t type, std::unique_ptr<TensorShape> data,
                                         int depth) {
  // The missing environment and missing data refusals both come before the wrapper is filed; env
  // is set before the data check.
  env = requireEnvironment(environment);
  if (data == nullptr) throw std::invalid_argument("A constant tensor needs its data.");
  constantData = std::move(data);
  dataType = type;
  dimensions = depth;
  // Constant data count as deterministic and as one data set, and sit at level 0.
  firstFlag = secondFlag = true;
  dataLevel = scenarioLevel = dataAggregationLevel = scenarioAggregationLevel = 0;
  environment->ownedObjects.push_back(this);
}

// The two element types that tensors and canvases use; the member definitions exist only in this
// file.
template class ArrayWrapper<Term*>;
template class ArrayWrapper<ReferenceTerm*>;

// ---- Tensors ----

template <typename List>
TensorWrapper::TensorWrapper(Env* environment, const List& main, const std::vector<List>& scenarios,
                             bool deterministic) {
  // The depth comes from the list type, so the flattening is picked at that depth at compile time.
  constexpr int depth = NestedDepth<Term*, List>::value;
  env = requireEnvironment(environment);
  dataType = terms;
  dimensions = depth;
  firstFlag = deterministic;
  mainData = std::make_unique<TensorData<Term*>>();
  // A ragged main or scenario list throws here, before finishTerms files the wrapper; each
  // scenario list is flattened to its own shape.
  flattenNested<Term*, depth>(*mainData, main);
  scenarioData.reserve(scenarios.size());
  for (const List& list : scenarios) {
    auto entry = std::make_unique<TensorData<Term*>>();
    flattenNested<Term*, depth>(*entry, list);
    scenarioData.push_back(std::move(entry));
  }
  finishTerms(environment);
}

template TensorWrapper::TensorWrapper(Env*, const Nested<Term*, 1>&, const std::vector<Nested<Term*, 1>>&, bool);
template TensorWrapper::TensorWrapper(Env*, const Nested<Term*, 2>&, const std::vector<Nested<Term*, 2>>&, bool);
template TensorWrapper::TensorWrapper(Env*, const Nested<Term*, 3>&, const std::vector<Nested<Term*, 3>>&, bool);
template TensorWrapper::TensorWrapper(Env*, const Nested<Term*, 4>&, const std::vector<Nested<Term*, 4>>&, bool);
template TensorWrapper::TensorWrapper(Env*, const Nested<Term*, 5>&, const std::vector<Nested<Term*, 5>>&, bool);
template TensorWrapper::TensorWrapper(Env*, const Nested<Term*, 6>&, const std::vector<Nested<Term*, 6>>&, bool);

// Filed only once nothing can fail any more: a throwing constructor frees
// the wrapper, and the environment must not keep it.
void TensorWrapper::finishTerms(Env* environment) {
  updateLevels();
  environment->ownedObjects.push_back(this);
}

template <typename T, typename>
TensorWrapper::TensorWrapper(Env* environment, std::unique_ptr<TensorData<T>> data, int depth) {
  fileConstant(environment, constantCode<T>(), std::move(data), depth);
}

template TensorWrapper::TensorWrapper<double, void>(Env*, std::unique_ptr<TensorData<double>>, int);
template TensorWrapper::TensorWrapper<std::int64_t, void>(Env*, std::unique_ptr<TensorData<std::int64_t>>, int);
template TensorWrapper::TensorWrapper<bool, void>(Env*, std::unique_ptr<TensorData<bool>>, int);

void TensorWrapper::updateLevels() {
  int top = 0;
  int aggregation = 0;
  // Null elements are skipped: element levels 0 and 2 give dataLevel 3, and no terms give 1. The
  // main elements are then transduced in place at the highest aggregation level among them.
  for (const Term* t : mainData->elements) {
    if (t == nullptr) continue;
    top = std::max(top, t->level);
    aggregation = std::max(aggregation, t->aggregationLevel);
  }
  dataLevel = top + 1;
  dataAggregationLevel = aggregation;
  env->transduce(mainData->elements, aggregation);

  scenarioLevel = 0;
  scenarioAggregationLevel = 0;
  // Without scenario data the scenario levels are 1 and 0.
  if (scenarioData.empty()) {
    scenarioLevel = 1;
    return;
  }
  // The maxima run over all entries. Each entry is transduced in the twin of its first non-null
  // term, at the highest aggregation level found so far, counting that entry and the ones before
  // it.
  for (auto& entry : scenarioData) {
    for (const Term* t : entry->elements) {
      if (t == nullptr) continue;
      scenarioLevel = std::max(scenarioLevel, t->level);
      scenarioAggregationLevel = std::max(scenarioAggregationLevel, t->aggregationLevel);
    }
    if (Env* twin = environmentOf(entry->elements)) twin->transduce(entry->elements, scenarioAggregationLevel);
  }
  // One above the highest scenario term level, as for the main data.
  scenarioLevel += 1;
}

// ---- Canvases ----

CanvasWrapper::CanvasWrapper(Env* environment, std::unique_ptr<TensorData<ReferenceTerm*>> main,
                             std::vector<std::unique_ptr<TensorData<ReferenceTerm*>>> scenarios) {
  env = requireEnvironment(environment);
  // A missing main array is refused before any data is taken over.
  if (main == nullptr) throw std::invalid_argument("A canvas needs its main data.");
  dataType = terms;
  mainData = std::move(main);
  scenarioData = std::move(scenarios);
  dimensions = static_cast<std::int32_t>(mainData->shape.size());
  firstFlag = scenarioData.size() <= 1;
  secondFlag = true;
  // The check reads the cells before the level update replaces any of them,
  // so a refused canvas has created nothing.
  checkEnvironments();
  // updateLevels can also refuse, through scenarioTerm, and it does so before it replaces any
  // cell; after it, the main cells are the transduced ones.
  updateLevels();
  // secondFlag is read from the cells after transduction; any named term that is not deterministic
  // clears it.
  for (const ReferenceTerm* cell : mainData->elements)
    if (!cell->target->term->deterministic) secondFlag = false;
  // Filed last, as nothing can fail any more: a throwing constructor frees
  // the wrapper. A registration that fails part-way is taken back by the
  // builder's rollback.
  roomForOneOwned(*environment);
  // Registered under the canvas's own data aggregation level, then filed into the room reserved
  // just before.
  environment->registerCanvas(this, dataAggregationLevel);
  environment->ownedObjects.push_back(this);
}

template <typename T, typename>
CanvasWrapper::CanvasWrapper(Env* environment, std::unique_ptr<TensorData<T>> data, int depth) {
  fileConstant(environment, constantCode<T>(), std::move(data), depth);
}

template CanvasWrapper::CanvasWrapper<double, void>(Env*, std::unique_ptr<TensorData<double>>, int);
template CanvasWrapper::CanvasWrapper<std::int64_t, void>(Env*, std::unique_ptr<TensorData<std::int64_t>>, int);
template CanvasWrapper::CanvasWrapper<bool, void>(Env*, std::unique_ptr<TensorData<bool>>, int);

CanvasWrapper::CanvasWrapper(const CanvasWrapper& source, int aggregationLevel) {
  env = source.env;
  dataType = terms;
  // The arrays are copied and then only the main copy is transduced in place, so the source's
  // arrays stay as they were; the scenario data and scenario levels are taken over unchanged.
  mainData = std::make_unique<TensorData<ReferenceTerm*>>(*source.mainData);
  scenarioData.reserve(source.scenarioData.size());
  for (const auto& entry : source.scenarioData)
    scenarioData.push_back(std::make_unique<TensorData<ReferenceTerm*>>(*entry));
  dimensions = source.dimensions;
  firstFlag = source.firstFlag;
  secondFlag = source.secondFlag;
  scenarioLevel = source.scenarioLevel;
  scenarioAggregationLevel = source.scenarioAggregationLevel;
  env->transduceReferences(mainData->elements, aggregationLevel);
  // top starts one below the source's dataLevel, so the copy never ranks below its source: a
  // source dataLevel of 4 and a transduced term at level 5 give dataLevel 6.
  int top = source.dataLevel - 1;
  for (const ReferenceTerm* cell : mainData->elements)
    if (cell->target != nullptr && cell->target->term != nullptr) top = std::max(top, cell->target->term->level);
  dataLevel = top + 1;
  dataAggregationLevel = aggregationLevel;
  // Room is reserved before the registry entries, so the final filing needs no allocation.
  roomForOneOwned(*env);
  // The index stored under (source, level) is the count before the push_back, which is the copy's
  // position in canvases.
  env->canvasRegistry.canvasIndex[std::make_pair(const_cast<CanvasWrapper*>(&source), aggregationLevel)] =
      static_cast<int>(env->canvasRegistry.canvases.size());
  env->canvasRegistry.canvases.push_back(this);
  env->ownedObjects.push_back(this);
}

void CanvasWrapper::updateLevels() {
  int top = 0;
  int aggregation = 0;
  // Null cells, targets or terms are skipped; the aggregation maximum counts the cell's own
  // aggregation level as well as its term's.
  for (const ReferenceTerm* cell : mainData->elements) {
    const Term* t = cell != nullptr && cell->target != nullptr ? cell->target->term : nullptr;
    if (t == nullptr) continue;
    top = std::max(top, t->level);
    aggregation = std::max({aggregation, cell->aggregationLevel, t->aggregationLevel});
  }
  // The scenario levels come first: scenarioTerm can refuse, and nothing
  // may have been replaced then.
  int scenarioTop = 0;
  int scenarioAggregation = 0;
  // Entry i asks each cell's target for its scenario term i; both the cell's level and that term's
  // level count.
  for (std::size_t i = 0; i < scenarioData.size(); ++i) {
    for (const ReferenceTerm* cell : scenarioData[i]->elements) {
      if (cell == nullptr || cell->target == nullptr) continue;
      const Term* s = cell->target->scenarioTerm(static_cast<unsigned>(i));
      scenarioTop = std::max({scenarioTop, cell->level, s->level});
      scenarioAggregation = std::max({scenarioAggregation, cell->aggregationLevel, s->aggregationLevel});
    }
  }
  // Only the main cells are replaced, and only after every scenarioTerm call has succeeded.
  env->transduceReferences(mainData->elements, aggregation);
  dataLevel = top + 1;
  dataAggregationLevel = aggregation;
  scenarioLevel = scenarioTop + 1;
  // Without scenario data the scenario levels are 1 and 0.
  scenarioAggregationLevel = scenarioData.empty() ? 0 : scenarioAggregation;
}

void CanvasWrapper::checkEnvironments() const {
  // Stops at the first missing cell, target or term, or at a term of another environment; the
  // check only reads, so a refusal leaves the cells as they were.
  for (const ReferenceTerm* cell : mainData->elements) {
    if (cell == nullptr || cell->target == nullptr || cell->target->term == nullptr || cell->target->term->env != env)
      throw std::runtime_error(messages::canvasMixesEnvironments);
  }
}

}  // namespace Tarvik_Impl
