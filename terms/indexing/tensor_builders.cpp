/*
 * Turns nested lists into tensors and canvases and builds the terms that read one element of them
 * by index. A term tensor keeps a nesting of main terms plus one nesting per twin copy. A canvas
 * flattens its elements and wraps each in a reference cell above its term's level, once in the
 * main environment and once in the twin. Data tensors and canvases store flattened values. The
 * indexArray overloads first run every check that can refuse the access, then build the main
 * element term and its copies through wrapElement.
 */
#include "terms/indexing/tensor_builders.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "core/env.h"
#include "core/messages.h"
#include "core/operators.h"
#include "core/stop_query.h"
#include "terms/indexing/index_terms.h"
#include "terms/messages.h"

namespace Tarvik_Impl {

namespace {

// The product of the extents: 1 for a shape without extents, 0 as soon as any extent is 0.
std::size_t elementCount(const TensorShape& data) {
  std::size_t n = 1;
  for (const std::int32_t extent : data.shape) n *= static_cast<std::size_t>(extent);
  return n;
}

// One cell per element in `environment`, naming the element's wrapper, above
// the level of the term `standIn` gives for it.
template <typename StandIn>
std::unique_ptr<TensorData<ReferenceTerm*>> cellsOf(Env* environment, const TensorData<TermWrapper*>& wrappers,
                                                    StandIn standIn) {
  auto cells = std::make_unique<TensorData<ReferenceTerm*>>();
  cells->shape = wrappers.shape;
  cells->strides = wrappers.strides;
  cells->elements.reserve(wrappers.elements.size());
  BuildPoll poll;
  for (TermWrapper* w : wrappers.elements) {
    poll.tick();
    const Term* t = standIn(w);
    // The cell sits one level above its term and never below level 2: a term at level 0 or 1 gives
    // a cell at level 2, one at level 3 a cell at level 4. A negative aggregation level becomes 0.
    cells->elements.push_back(
        new ReferenceTerm(environment, std::max(1, t->level) + 1, std::max(0, t->aggregationLevel), w));
  }
  return cells;
}

}  // namespace

template <int D>
TensorWrapper* makeTermTensor(Env* env, const Nested<TermWrapper*, D>& elements) {
  bool deterministic = true;
  std::size_t copies = 0;
  std::size_t count = 0;
  BuildPoll poll;
  // One walk finds the element count, whether every main term is deterministic, and the largest
  // number of copies any element carries.
  auto visit = [&](const TermWrapper* w) {
    poll.tick();
    ++count;
    deterministic = deterministic && w->term->deterministic;
    copies = std::max(copies, w->scenarioTerms.size());
  };
  forEachNested(elements, visit);
  auto mainTerm = [](TermWrapper* w) { return w->term; };
  const Nested<Term*, D> main = mapNested(elements, mainTerm);
  std::vector<Nested<Term*, D>> scenarios;
  if (env->twin != nullptr) {
    // With a twin but no element carrying a copy, tensorWithoutCopies is called with the depth
    // before any copy is mapped.
    if (copies == 0) tensorWithoutCopies(D);
    scenarios.reserve(copies);
    for (std::size_t s = 0; s < copies; ++s) {
      // Each copy maps the whole nesting, so the poll is ticked by the element count once per
      // copy.
      poll.tick(count);
      // Copy s of the tensor is made of scenario term s of every element.
      auto copy = [s](TermWrapper* w) { return w->scenarioTerm(static_cast<unsigned>(s)); };
      scenarios.push_back(mapNested(elements, copy));
    }
  }
  return new TensorWrapper(env, main, scenarios, deterministic);
}

template <int D>
CanvasWrapper* makeTermCanvas(Env* env, const Nested<TermWrapper*, D>& elements) {
  TensorData<TermWrapper*> wrappers;
  buildCanvasData<D>(wrappers, elements);
  return canvasOfWrappers(env, wrappers);
}

CanvasWrapper* canvasOfWrappers(Env* env, const TensorData<TermWrapper*>& wrappers) {
  Env* twin = env->twin.get();
  // Every element's first copy is asked for before any cell is made, so a refusal there builds
  // nothing.
  if (twin != nullptr)
    for (const TermWrapper* w : wrappers.elements) w->firstScenarioTerm();
  auto main = cellsOf(env, wrappers, [](const TermWrapper* w) { return w->term; });
  std::vector<std::unique_ptr<TensorData<ReferenceTerm*>>> scenario;
  // The twin gets a single set of cells, over each element's first copy and its levels.
  if (twin != nullptr) scenario.push_back(cellsOf(twin, wrappers, [](const TermWrapper* w) { return w->firstScenarioTerm(); }));
  return new CanvasWrapper(env, std::move(main), std::move(scenario));
}

template <typename T, int D>
TensorWrapper* makeDataTensor(Env* env, const Nested<T, D>& data) {
  auto flat = std::make_unique<TensorData<T>>();
  flattenNested<T, D>(*flat, data);
  // A long list took its time to arrive: a stop request made meanwhile is heard.
  BuildPoll poll;
  poll.tick(flat->elements.size());
  return new TensorWrapper(env, std::move(flat), D);
}

template <typename T, int D>
CanvasWrapper* makeDataCanvas(Env* env, const Nested<T, D>& data) {
  auto flat = std::make_unique<TensorData<T>>();
  flattenNested<T, D>(*flat, data);
  // A long list took its time to arrive: a stop request made meanwhile is heard.
  BuildPoll poll;
  poll.tick(flat->elements.size());
  return new CanvasWrapper(env, std::move(flat), D);
}

// Explicit instances for depths 1 to 6 and each element type, so callers can use the declarations
// without the template bodies.
#define TARVIK_BUILDER_INSTANCES_(D)                                                                  \
  template TensorWrapper* makeTermTensor<D>(Env*, const Nested<TermWrapper*, D>&);                    \
  template CanvasWrapper* makeTermCanvas<D>(Env*, const Nested<TermWrapper*, D>&);                    \
  template TensorWrapper* makeDataTensor<std::int64_t, D>(Env*, const Nested<std::int64_t, D>&);      \
  template TensorWrapper* makeDataTensor<double, D>(Env*, const Nested<double, D>&);                  \
  template TensorWrapper* makeDataTensor<bool, D>(Env*, const Nested<bool, D>&);                      \
  template CanvasWrapper* makeDataCanvas<std::int64_t, D>(Env*, const Nested<std::int64_t, D>&);      \
  template CanvasWrapper* makeDataCanvas<double, D>(Env*, const Nested<double, D>&);                  \
  template CanvasWrapper* makeDataCanvas<bool, D>(Env*, const Nested<bool, D>&);
TARVIK_BUILDER_INSTANCES_(1)
TARVIK_BUILDER_INSTANCES_(2)
TARVIK_BUILDER_INSTANCES_(3)
TARVIK_BUILDER_INSTANCES_(4)
TARVIK_BUILDER_INSTANCES_(5)
TARVIK_BUILDER_INSTANCES_(6)
#undef TARVIK_BUILDER_INSTANCES_

namespace {

template <typename T>
void constantsOf(Env* env, const TensorData<T>& data, TensorData<TermWrapper*>& out) {
  out.shape = data.shape;
  out.strides = data.strides;
  out.elements.reserve(data.elements.size());
  BuildPoll poll;
  for (std::size_t p = 0; p < data.elements.size(); ++p) {
    poll.tick();
    const T x = data.elements[p];
    // Doubles stay doubles; 64-bit integers and booleans become long constants, a boolean as 0 or
    // 1.
    out.elements.push_back(makeConstant(env, std::is_same_v<T, double> ? DataStructures::Value(static_cast<double>(x))
                                                                         : DataStructures::Value(static_cast<long>(x))));
  }
}

}  // namespace

// Rebuilds a canvas of stored values as a canvas of constant terms, one per element, with the same
// shape and strides; the default case serves booleans.
CanvasWrapper* canvasOfConstants(CanvasWrapper* canvas) {
  TensorData<TermWrapper*> wrappers;
  switch (canvas->dataType) {
    case CanvasWrapper::doubles:
      constantsOf(canvas->env, canvas->constant<double>(), wrappers);
      break;
    case CanvasWrapper::integers:
      constantsOf(canvas->env, canvas->constant<std::int64_t>(), wrappers);
      break;
    default:
      constantsOf(canvas->env, canvas->constant<bool>(), wrappers);
      break;
  }
  return canvasOfWrappers(canvas->env, wrappers);
}

CanvasWrapper* canvasAtLevel(CanvasWrapper* canvas, int level) {
  // A canvas of stored values, or one of terms already at the wanted aggregation level or above,
  // is read as it is.
  if (canvas->dataType != CanvasWrapper::terms || canvas->dataAggregationLevel >= level) return canvas;
  const CanvasRegistry& registry = canvas->env->canvasRegistry;
  // A canvas raised earlier to this level is found in the registry by the pair (canvas, level) and
  // reused; otherwise a raised copy is made.
  const auto found = registry.canvasIndex.find(std::make_pair(canvas, level));
  if (found != registry.canvasIndex.end()) return registry.canvases[found->second];
  return new CanvasWrapper(*canvas, level);
}

// ---- Element access ----

namespace {

std::vector<Term*> termsOf(const std::vector<TermWrapper*>& indices) {
  std::vector<Term*> terms;
  terms.reserve(indices.size());
  for (const TermWrapper* w : indices) terms.push_back(w->term);
  return terms;
}

std::vector<Term*> copiesOf(const std::vector<TermWrapper*>& indices, std::size_t s) {
  std::vector<Term*> terms;
  terms.reserve(indices.size());
  for (const TermWrapper* w : indices) terms.push_back(w->scenarioTerm(static_cast<unsigned>(s)));
  return terms;
}

// Everything that could refuse the element access, before anything is built:
// the index count, an array without elements, and (for `copies` twin
// copies) every index term's copies.
void checkAccess(const std::vector<TermWrapper*>& indices, const TensorShape& data, std::size_t copies) {
  // The index count must equal the number of dimensions. A shape with a zero extent, such as 2 by
  // 0, has no element to read.
  if (indices.size() != data.shape.size()) throw std::runtime_error(messages::indexCountMismatch);
  if (elementCount(data) == 0) throw std::runtime_error(messages::indexWithoutElements);
  // The copies are fetched only so that any refusal comes now; these terms are discarded and
  // fetched again when the copies are built.
  for (std::size_t s = 0; s < copies; ++s) copiesOf(indices, s);
}

// The element term of constant data of the wrapper's data type.
template <typename Wrapper>
Term* constantElement(Env* environment, const std::vector<Term*>& indices, const Wrapper& array) {
  switch (array.dataType) {
    case Wrapper::doubles:
      return new ConstGenIndex<double>(environment, indices, array.template constant<double>());
    case Wrapper::integers:
      return new ConstGenIndex<std::int64_t>(environment, indices, array.template constant<std::int64_t>());
    default:
      return new ConstGenIndex<bool>(environment, indices, array.template constant<bool>());
  }
}

// Wraps the main term and files the copies.
template <typename MakeCopy>
TermWrapper* wrapElement(Env* env, Term* main, std::size_t copies, MakeCopy makeCopy) {
  auto* wrapper = new TermWrapper(env);
  wrapper->term = main;
  // Without a twin the element has no copies and its wrapper is not registered.
  if (env->twin == nullptr) return wrapper;
  wrapper->scenarioTerms.reserve(copies);
  for (std::size_t s = 0; s < copies; ++s) wrapper->scenarioTerms.push_back(makeCopy(s));
  env->registerWrapper(wrapper);
  return wrapper;
}

}  // namespace

TermWrapper* indexArray(Env* env, const std::vector<TermWrapper*>& indices, TensorWrapper* tensor) {
  Env* twin = env->twin.get();
  std::size_t copies = 0;
  if (twin != nullptr)
    copies = tensor->deterministic() && allDeterministic(indices) ? 1
                                                                   : static_cast<std::size_t>(env->scenarios.windowSize);
  checkAccess(indices, tensor->shapeData(), copies);
  // Stored data is read by a constant-data element term in each environment, each copy over its
  // own index copies.
  if (tensor->dataType != TensorWrapper::terms) {
    return wrapElement(env, constantElement(env, termsOf(indices), *tensor), copies,
                       [&](std::size_t s) { return constantElement(twin, copiesOf(indices, s), *tensor); });
  }
  const auto& entries = tensor->scenarioData;
  // Term data must have copies in the twin; this is checked before the main term is built.
  if (twin != nullptr && entries.empty()) tensorWithoutCopies(1);
  Term* main = new GenIndexTensor(env, termsOf(indices), *tensor->mainData, tensor->dataLevel,
                                  tensor->dataAggregationLevel, tensor->deterministic());
  return wrapElement(env, main, copies, [&](std::size_t s) -> Term* {
    // Copy s reads scenario entry s when it exists and entry 0 beyond. Example: a deterministic
    // tensor with one entry, read by a stochastic index in a window of 3, gives three copies over
    // entry 0, each with its own index copies.
    const auto& entry = s < entries.size() ? *entries[s] : *entries[0];
    return new GenIndexTensor(twin, copiesOf(indices, s), entry, tensor->scenarioLevel,
                              tensor->scenarioAggregationLevel, tensor->deterministic());
  });
}

TermWrapper* indexArray(Env* env, const std::vector<TermWrapper*>& indices, CanvasWrapper* canvas) {
  int level = 0;
  // The element is read at the highest aggregation level among the index terms, 0 at least.
  for (const TermWrapper* w : indices) level = std::max(level, w->term->aggregationLevel);
  Env* twin = env->twin.get();
  std::size_t copies = 0;
  if (twin != nullptr) {
    // The copy count starts at the window size. When the canvas and the indices are deterministic,
    // it grows to the number of scenario entries if there are more.
    copies = static_cast<std::size_t>(env->scenarios.windowSize);
    if (canvas->readsDeterministic() && allDeterministic(indices))
      copies = std::max(copies, canvas->scenarioData.size());
  }
  checkAccess(indices, canvas->shapeData(), copies);
  if (canvas->dataType != CanvasWrapper::terms) {
    return wrapElement(env, constantElement(env, termsOf(indices), *canvas), copies,
                       [&](std::size_t s) { return constantElement(twin, copiesOf(indices, s), *canvas); });
  }
  const auto& entries = canvas->scenarioData;
  if (twin != nullptr) {
    if (entries.empty()) tensorWithoutCopies(1);
    // A cell whose term has several copies but not one for every copy made here.
    for (const auto& entry : entries)
      for (const ReferenceTerm* cell : entry->elements) {
        const std::size_t n = cell->target->scenarioTerms.size();
        // A cell term with a single copy is accepted. For any other count below the copies needed,
        // asking for copy copies - 1 runs scenarioTerm's check ahead of any term built here.
        if (n != 1 && n < copies) cell->target->scenarioTerm(static_cast<unsigned>(copies - 1));
      }
  }
  // Reads go through the canvas raised to the indices' level. The main read passes -1 as its
  // scenario, and each copy passes its own number s.
  CanvasWrapper* read = canvasAtLevel(canvas, level);
  Term* main = new GenIndex(env, termsOf(indices), *read->mainData, read->readsDeterministic(), read->dataLevel,
                            read->dataAggregationLevel, -1);
  return wrapElement(env, main, copies, [&](std::size_t s) -> Term* {
    const auto& entry = s < entries.size() ? *read->scenarioData[s] : *read->scenarioData[0];
    return new GenIndex(twin, copiesOf(indices, s), entry, read->readsDeterministic(), read->scenarioLevel,
                        read->scenarioAggregationLevel, static_cast<int>(s));
  });
}

}  // namespace Tarvik_Impl
