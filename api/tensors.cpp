// The environment's tensors, canvases, data conversion and element access.
#include "api/tensors.h"

#include "api/handles.h"
#include "api/messages.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/stop_query.h"
#include "terms/indexing/canvas_views.h"
#include "terms/indexing/scalar_product.h"
#include "terms/indexing/tensor_builders.h"
#include "terms/structures/assignment.h"

namespace Tarvik {

using Tarvik_Impl::buildOrRollBack;
using Tarvik_Impl::TermWrapper;

namespace {

// The wrapper of a term placed in a tensor or canvas. An empty handle, and a
// term of another (or an ended) environment, are refused with the family's
// texts before the handle is read.
// Without a text of its own, an empty handle raises the handle's message.
TermWrapper* elementOf(const Term& term, int environmentId, const char* where, const char* withoutImplementation,
                       const char* foreign) {
  // An empty handle has no environment to compare, so it is dealt with before the id test.
  if (term.empty()) {
    // With no family text, the empty handle is given to wrapper, so the handle's own refusal is
    // the one raised.
    if (withoutImplementation == nullptr) term.wrapper(where);
    messages::fail(withoutImplementation);
  }
  // The id is compared before the wrapper is read, so a term of another environment gets the
  // family's text for foreign terms.
  if (term.environmentId() != environmentId) messages::fail(foreign);
  return term.wrapper(where);
}

// The index terms' wrappers, checked in order.
std::vector<TermWrapper*> indexWrappers(const std::vector<Term>& indices, int environmentId, const char* where) {
  // Wrappers keep the order of the indices, so the n-th wrapper belongs to the n-th index. The
  // first refused index stops the walk.
  std::vector<TermWrapper*> wrappers;
  wrappers.reserve(indices.size());
  for (const Term& t : indices)
    wrappers.push_back(elementOf(t, environmentId, where, messages::indexVectorCompromised,
                                 messages::indexTermsOfOtherEnvironments));
  return wrappers;
}

// The element access shared by Env::index and the get of both handles: the
// environment is the array's own, reached through the checked handle.
template <typename Wrapper>
Term indexInto(Tarvik_Impl::Env& env, int environmentId, const std::vector<Term>& indices, Wrapper* array,
               const char* where) {
  // Every index term is checked before buildOrRollBack starts, so a refused index leaves nothing
  // built.
  const std::vector<TermWrapper*> wrappers = indexWrappers(indices, environmentId, where);
  // indexArray gets the environment, the checked index wrappers and the array's wrapper.
  // buildOrRollBack undoes what it made if it fails part-way.
  return buildOrRollBack(env, [&] { return Term(Tarvik_Impl::indexArray(&env, wrappers, array)); });
}

// How tensor and canvas builders refuse their arguments.
struct ArrayTexts {
  // The method name given to the handle checks.
  const char* where;
  // The text for an empty list.
  const char* withoutElements;
  // The text for an empty term handle.
  const char* withoutImplementation;
  // The text for a term of another environment.
  const char* foreign;
};
// The two text sets differ only in name and message family, which lets termArray serve both
// builders.
constexpr ArrayTexts tensorTexts{"Env::tensor", messages::tensorWithoutElements,
                                 messages::tensorTermWithoutImplementation, messages::tensorTermsOfOtherEnvironments};
constexpr ArrayTexts canvasTexts{"Env::canvas", messages::canvasWithoutElements,
                                 messages::canvasTermWithoutImplementation, messages::canvasTermsOfOtherEnvironments};

// Plain numbers need no environment check, so only an empty list is refused before build runs. For
// example, an empty list of longs given to Env::tensor fails with tensorWithoutElements.
template <typename Handle, typename List, typename Build>
Handle dataArray(Tarvik_Impl::Env& env, const List& data, const char* withoutElements, Build build) {
  if (data.empty()) messages::fail(withoutElements);
  return buildOrRollBack(env, [&] { return Handle(build(&env, data)); });
}

// The elements are checked in walk order before anything is built.
template <typename Handle, int D, typename Build>
Handle termArray(Tarvik_Impl::Env& env, int environmentId, const Nested<Term, D>& terms, const ArrayTexts& texts,
                 Build build) {
  // An empty list is refused before any element is checked.
  if (terms.empty()) messages::fail(texts.withoutElements);
  auto check = [&](const Term& t) {
    return elementOf(t, environmentId, texts.where, texts.withoutImplementation, texts.foreign);
  };
  // mapNested applies check to every term and returns wrappers in the same nested shape. A refused
  // term stops it before buildOrRollBack is entered.
  const auto elements = Tarvik_Impl::mapNested(terms, check);
  return buildOrRollBack(env, [&] { return Handle(build(&env, elements)); });
}

// Chooses the Value constructor at compile time. A bool stays Boolean, any other integer widens to
// long (int 7 becomes 7L), and floating types become double (2.5f becomes 2.5).
template <typename T>
DataStructures::Value constantValue(T value) {
  // bool must be tested first, because std::is_integral_v<bool> is true and bool would otherwise
  // take the long branch.
  if constexpr (std::is_same_v<T, bool>)
    return DataStructures::Value(value);
  else if constexpr (std::is_integral_v<T>)
    return DataStructures::Value(static_cast<long>(value));
  else
    return DataStructures::Value(static_cast<double>(value));
}

}  // namespace

// ---- Tensors and canvases ----

#define TARVIK_DEFINE_DATA_ARRAY_(T, D)                                                             \
  Tensor Env::tensor(const Nested<T, D>& data) {                                                    \
    return dataArray<Tensor>(impl("Env::tensor"), data, messages::tensorWithoutElements,            \
                             Tarvik_Impl::makeDataTensor<T, D>);                                    \
  }                                                                                                 \
  Canvas Env::canvas(const Nested<T, D>& data) {                                                    \
    return dataArray<Canvas>(impl("Env::canvas"), data, messages::canvasWithoutElements,            \
                             Tarvik_Impl::makeDataCanvas<T, D>);                                    \
  }
// For each depth this gives the long, double and bool data forms of tensor and canvas through
// dataArray. It also gives the Term forms through termArray, which check every element's
// environment.
#define TARVIK_DEFINE_ARRAYS_(D, unused)                                                            \
  TARVIK_ARRAY_DATA_TYPES(TARVIK_DEFINE_DATA_ARRAY_, D)                                             \
  Tensor Env::tensor(const Nested<Term, D>& terms) {                                                \
    return termArray<Tensor, D>(impl("Env::tensor"), environmentId_, terms, tensorTexts,            \
                                Tarvik_Impl::makeTermTensor<D>);                                    \
  }                                                                                                 \
  Canvas Env::canvas(const Nested<Term, D>& terms) {                                                \
    return termArray<Canvas, D>(impl("Env::canvas"), environmentId_, terms, canvasTexts,            \
                                Tarvik_Impl::makeTermCanvas<D>);                                    \
  }
// Depths 1 to 6, each with 3 data types times 2 builders plus 2 Term forms, give 48 methods. The ~
// fills the unused argument.
TARVIK_DEPTHS(TARVIK_DEFINE_ARRAYS_, ~)
#undef TARVIK_DEFINE_ARRAYS_
#undef TARVIK_DEFINE_DATA_ARRAY_

// ---- Assignment into a canvas ----

Canvas Env::assignment(const Canvas& canvas, const std::vector<std::vector<Term>>& indices,
                       const std::vector<Term>& values) {
  // One name serves every check, so each refusal reports Env::assignment.
  const char* where = "Env::assignment";
  // Each index list pairs with one value: 3 index lists with 2 values fail.
  if (indices.size() != values.size()) messages::fail(messages::assignmentCounts);
  // The canvas handle is checked here and its shape read. Each index list needs one term per
  // dimension, so a 2-D canvas needs pairs.
  const std::size_t dimensions = canvas.wrapper(where)->shapeData().shape.size();
  for (const auto& list : indices)
    if (list.size() != dimensions) messages::fail(messages::assignmentDimensions);
  // The counts and dimensions are refused before the environment handle is fetched and the
  // canvas's environment compared.
  Tarvik_Impl::Env& e = impl(where);
  if (canvas.environmentId() != environmentId_) messages::fail(messages::assignmentCanvasOfOtherEnvironment);
  // One list of wrappers per assignment, in the order of indices, so the lists stay paired with
  // valueWrappers.
  std::vector<std::vector<TermWrapper*>> indexWrappers;
  // The null text lets an empty index or value handle raise the handle's own message.
  for (const auto& list : indices) {
    indexWrappers.emplace_back();
    for (const Term& t : list)
      indexWrappers.back().push_back(
          elementOf(t, environmentId_, where, nullptr, messages::assignmentTermsOfOtherEnvironments));
  }
  std::vector<TermWrapper*> valueWrappers;
  for (const Term& t : values)
    valueWrappers.push_back(elementOf(t, environmentId_, where, nullptr, messages::assignmentTermsOfOtherEnvironments));
  // The canvas handle is already checked, so this only fetches the wrapper passed as the frame.
  Tarvik_Impl::CanvasWrapper* frame = canvas.wrapper(where);
  // The result of makeAssignment is wrapped in a Canvas handle of its own; the canvas passed in is
  // given as the frame.
  return buildOrRollBack(e,
                         [&] { return Canvas(Tarvik_Impl::makeAssignment(&e, frame, indexWrappers, valueWrappers)); });
}

// ---- Data conversion: one new constant per number, in walk order ----

#define TARVIK_DEFINE_CONVERT_SCALAR_(T, unused)                                                    \
  Term Env::convert(T value) {                                                                      \
    return Term(Tarvik_Impl::makeConstant(&impl("Env::convert"), constantValue(value)));            \
  }
// All the constants of one call are made inside buildOrRollBack, so a failure part-way removes
// those already made. poll.tick runs once per element, between constants. A bool element goes
// through long(x), so true becomes the long constant 1.
#define TARVIK_DEFINE_CONVERT_LIST_(T, D)                                                           \
  Nested<Term, D> Env::convert(const Nested<T, D>& data) {                                          \
    Tarvik_Impl::Env& e = impl("Env::convert");                                                     \
    return buildOrRollBack(e, [&] {                                                                           \
      Tarvik_Impl::BuildPoll poll;                                                                  \
      /* A list element is never a Boolean constant: bools become 0 and 1. */                       \
      auto make = [&e, &poll](T x) {                                                                \
        poll.tick();                                                                                \
        return Term(Tarvik_Impl::makeConstant(&e, constantValue(std::is_same_v<T, bool> ? long(x) : x)));\
      };                                                                                            \
      return Tarvik_Impl::mapNested(data, make);                                                    \
    });                                                                                             \
  }
// Depths 2 to 6 take only long, int, double and float; bool lists are converted only at depth 1.
#define TARVIK_DEFINE_CONVERT_DEEP_(D, unused) TARVIK_CONVERT_DEEP_TYPES(TARVIK_DEFINE_CONVERT_LIST_, D)
// A single value is built without buildOrRollBack, since it makes one constant. Here a bool stays
// a Boolean constant, unlike a bool inside a list.
TARVIK_CONVERT_SCALARS(TARVIK_DEFINE_CONVERT_SCALAR_, ~)
TARVIK_CONVERT_FLAT_TYPES(TARVIK_DEFINE_CONVERT_LIST_, 1)
TARVIK_DEEP_DEPTHS(TARVIK_DEFINE_CONVERT_DEEP_, ~)
#undef TARVIK_DEFINE_CONVERT_DEEP_
#undef TARVIK_DEFINE_CONVERT_LIST_
#undef TARVIK_DEFINE_CONVERT_SCALAR_

// ---- Element access ----

// The array must be of this environment: its elements would otherwise meet
// index terms of another one.
Term Env::index(std::vector<Term> indices, const Tensor& tensor) {
  // own checks the tensor against this environment; the index terms are checked against
  // environmentId_.
  const char* where = "Env::index";
  return indexInto(impl(where), environmentId_, indices, own(tensor, where), where);
}

// The same path as the tensor form, with the canvas's wrapper as the array.
Term Env::index(std::vector<Term> indices, const Canvas& canvas) {
  const char* where = "Env::index";
  return indexInto(impl(where), environmentId_, indices, own(canvas, where), where);
}

// Uses the tensor's own environment and the handle's id, so no Env handle is needed.
Term Tensor::get(std::vector<Term> indices) const {
  Tarvik_Impl::TensorWrapper* t = wrapper("Tensor::get");
  return indexInto(*t->env, environmentId(), indices, t, "Tensor::get");
}

// The same as Tensor::get, through the canvas's wrapper and environment.
Term Canvas::get(std::vector<Term> indices) const {
  Tarvik_Impl::CanvasWrapper* c = wrapper("Canvas::get");
  return indexInto(*c->env, environmentId(), indices, c, "Canvas::get");
}

// ---- Canvas export and slicing ----

#define TARVIK_DEFINE_EXPORT_(D, unused)                                                            \
  Nested<Term, D> Canvas::to_##D##d() const {                                                       \
    Tarvik_Impl::CanvasWrapper* c = wrapper("Canvas::to_" #D "d");                                  \
    auto handle = [](TermWrapper* w) { return Term(w); };                                           \
    return buildOrRollBack(*c->env,                                                                \
                           [&] { return Tarvik_Impl::mapNested(Tarvik_Impl::canvasToNested<D>(c), handle); }); \
  }
// Builds to_1d to to_6d. Each wrapper from canvasToNested is wrapped as a Term under
// buildOrRollBack on the canvas's environment.
TARVIK_DEPTHS(TARVIK_DEFINE_EXPORT_, ~)
#undef TARVIK_DEFINE_EXPORT_

Canvas Canvas::slice(std::vector<int> dimensions, std::vector<int> positions) const {
  // The dimensions and positions go unchanged to sliceCanvas, and the result becomes a Canvas
  // handle of its own.
  Tarvik_Impl::CanvasWrapper* c = wrapper("Canvas::slice");
  return buildOrRollBack(*c->env, [&] { return Canvas(Tarvik_Impl::sliceCanvas(c, dimensions, positions)); });
}

// ---- Scalar product and matrices ----

namespace {

// The null text lets an empty operand handle raise the handle's own message. Only a foreign term
// gets the scalar-product text.
std::vector<TermWrapper*> productOperands(const std::vector<Term>& list, int environmentId, const char* where) {
  std::vector<TermWrapper*> wrappers;
  wrappers.reserve(list.size());
  for (const Term& t : list)
    wrappers.push_back(elementOf(t, environmentId, where, nullptr, messages::scalarProductOfOtherEnvironments));
  return wrappers;
}

// Every row as long as the first; an empty first row gives no columns.
std::size_t columnCount(const std::vector<std::vector<Term>>& matrix, const char* notAMatrix) {
  // front() needs a non-empty matrix; each caller returns before calling this with an empty one.
  // Rows of sizes 2, 2, 3 fail with notAMatrix.
  const std::size_t n = matrix.front().size();
  for (const auto& row : matrix)
    if (row.size() != n) messages::fail(notAMatrix);
  return n;
}

}  // namespace

Term Env::scalar_product(const std::vector<Term>& a, const std::vector<Term>& b) {
  const char* where = "Env::scalar_product";
  Tarvik_Impl::Env& e = impl(where);
  // Sizes are compared before any term is checked: 3 terms against 2 fail.
  if (a.size() != b.size()) messages::fail(messages::scalarProductSizes);
  // Both operand lists are fully checked before building, so a refused term leaves nothing made.
  const std::vector<TermWrapper*> first = productOperands(a, environmentId_, where);
  const std::vector<TermWrapper*> second = productOperands(b, environmentId_, where);
  return buildOrRollBack(e, [&] { return Term(Tarvik_Impl::makeScalarProduct(&e, first, second)); });
}

std::vector<std::vector<Term>> Env::matrix_transpose(const std::vector<std::vector<Term>>& matrix) {
  // impl is called only for its check of the environment handle, because transposing builds no
  // terms.
  impl("Env::matrix_transpose");
  // An empty matrix transposes to an empty one. Rows that are all empty give n = 0 and an empty
  // result as well.
  if (matrix.empty()) return {};
  const std::size_t n = columnCount(matrix, messages::transposeOfNoMatrix);
  // n rows of matrix.size() terms each: a 2×3 matrix becomes 3×2, and element [1][2] moves to
  // [2][1].
  std::vector<std::vector<Term>> result(n, std::vector<Term>(matrix.size()));
  for (std::size_t i = 0; i < matrix.size(); ++i)
    for (std::size_t j = 0; j < n; ++j) result[j][i] = matrix[i][j];
  return result;
}

// Every size and every term is checked before the first product is built.
std::vector<std::vector<Term>> Env::matrix_multiplication(const std::vector<std::vector<Term>>& a,
                                                          const std::vector<std::vector<Term>>& b) {
  const char* where = "Env::matrix_multiplication";
  // An empty left matrix, or one whose first row is empty, returns an empty result before the
  // environment handle or b are checked.
  if (a.empty() || a.front().empty()) return {};
  Tarvik_Impl::Env& e = impl(where);
  // b needs one row per column of a, so a 2×3 matrix needs 3 rows in b. a.front() is non-empty
  // here, so b is non-empty, which makes b.front() valid below.
  if (b.size() != a.front().size()) messages::fail(messages::incompatibleMatrices);
  // Only checks that a is rectangular; its width is already known from a.front().
  columnCount(a, messages::leftMatrixInvalid);
  // A right matrix whose first row is empty returns an empty result before b's rows are compared.
  if (b.front().empty()) return {};
  columnCount(b, messages::rightMatrixInvalid);
  std::vector<std::vector<TermWrapper*>> rows, columns;
  for (const auto& row : a) rows.push_back(productOperands(row, environmentId_, where));
  // Columns of b are taken through matrix_transpose, so each product pairs a row of a with a
  // column of b. Every operand of both matrices is checked before building.
  for (const auto& column : matrix_transpose(b)) columns.push_back(productOperands(column, environmentId_, where));
  return buildOrRollBack(e, [&] {
    // A product costs about one item per operand: a stop request is heard
    // within a few thousand operands.
    Tarvik_Impl::BuildPoll poll;
    // result[i][j] is the product of row i and column j: 2×3 times 3×4 gives 2 rows of 4, or 8
    // products.
    std::vector<std::vector<Term>> result(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      result[i].reserve(columns.size());
      for (const auto& column : columns) {
        // The tick is weighted by operand count: a 3-term row with a 3-term column counts 6.
        poll.tick(rows[i].size() + column.size());
        result[i].push_back(Term(Tarvik_Impl::makeScalarProduct(&e, rows[i], column)));
      }
    }
    return result;
  });
}

}  // namespace Tarvik
