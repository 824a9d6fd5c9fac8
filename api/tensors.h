// The environment's tensors, canvases, data conversion, element access and
// matrix operations, one row per method. handles.h declares them from these lists, tensors.cpp
// defines them and the Python binding registers them.
#pragma once

#include <vector>

#include "terms/indexing/nested.h"

namespace Tarvik {
template <typename T, int D>
using Nested = Tarvik_Impl::Nested<T, D>;
}  // namespace Tarvik

// The depths of nested lists: X(depth, extra...) for 1 to 6, and for 2 to 6.
#define TARVIK_DEEP_DEPTHS(X, ...) X(2, __VA_ARGS__) X(3, __VA_ARGS__) X(4, __VA_ARGS__) X(5, __VA_ARGS__) X(6, __VA_ARGS__)
#define TARVIK_DEPTHS(X, ...) X(1, __VA_ARGS__) TARVIK_DEEP_DEPTHS(X, __VA_ARGS__)

// The element types of the data forms of tensor and canvas, in the order
// Python tries them at each depth.
#define TARVIK_ARRAY_DATA_TYPES(X, ...) X(long, __VA_ARGS__) X(double, __VA_ARGS__) X(bool, __VA_ARGS__)

// The element types of convert: scalars, lists of depth 1, deeper lists;
// each in the order Python tries them.
#define TARVIK_CONVERT_SCALARS(X, ...) \
  X(long, __VA_ARGS__) X(double, __VA_ARGS__) X(int, __VA_ARGS__) X(float, __VA_ARGS__) X(bool, __VA_ARGS__)
#define TARVIK_CONVERT_FLAT_TYPES(X, ...) \
  X(long, __VA_ARGS__) X(int, __VA_ARGS__) X(double, __VA_ARGS__) X(float, __VA_ARGS__) X(bool, __VA_ARGS__)
#define TARVIK_CONVERT_DEEP_TYPES(X, ...) \
  X(long, __VA_ARGS__) X(int, __VA_ARGS__) X(double, __VA_ARGS__) X(float, __VA_ARGS__)

#define TARVIK_DECLARE_DATA_ARRAY_(T, D)       \
  Tensor tensor(const Nested<T, D>& data);     \
  Canvas canvas(const Nested<T, D>& data);
#define TARVIK_DECLARE_ARRAYS_(D, unused)          \
  TARVIK_ARRAY_DATA_TYPES(TARVIK_DECLARE_DATA_ARRAY_, D) \
  Tensor tensor(const Nested<Term, D>& terms);     \
  Canvas canvas(const Nested<Term, D>& terms);
#define TARVIK_DECLARE_CONVERT_SCALAR_(T, unused) Term convert(T value);
#define TARVIK_DECLARE_CONVERT_LIST_(T, D) Nested<Term, D> convert(const Nested<T, D>& data);
#define TARVIK_DECLARE_CONVERT_DEEP_(D, unused) TARVIK_CONVERT_DEEP_TYPES(TARVIK_DECLARE_CONVERT_LIST_, D)

// The members of Env.
#define TARVIK_TENSOR_ENV_MEMBERS                                      \
  TARVIK_DEPTHS(TARVIK_DECLARE_ARRAYS_, ~)                             \
  TARVIK_CONVERT_SCALARS(TARVIK_DECLARE_CONVERT_SCALAR_, ~)            \
  TARVIK_CONVERT_FLAT_TYPES(TARVIK_DECLARE_CONVERT_LIST_, 1)           \
  TARVIK_DEEP_DEPTHS(TARVIK_DECLARE_CONVERT_DEEP_, ~)                \
  Canvas assignment(const Canvas& canvas, const std::vector<std::vector<Term>>& indices, \
                    const std::vector<Term>& values);                  \
  Term index(std::vector<Term> indices, const Tensor& tensor);         \
  Term index(std::vector<Term> indices, const Canvas& canvas);         \
  Term scalar_product(const std::vector<Term>& a, const std::vector<Term>& b); \
  std::vector<std::vector<Term>> matrix_transpose(const std::vector<std::vector<Term>>& matrix); \
  std::vector<std::vector<Term>> matrix_multiplication(const std::vector<std::vector<Term>>& a, \
                                                       const std::vector<std::vector<Term>>& b);

// The members of Tensor and Canvas.
#define TARVIK_TENSOR_MEMBERS Term get(std::vector<Term> indices) const;
#define TARVIK_DECLARE_EXPORT_(D, unused) Nested<Term, D> to_##D##d() const;
#define TARVIK_CANVAS_MEMBERS                    \
  TARVIK_DEPTHS(TARVIK_DECLARE_EXPORT_, ~)       \
  Term get(std::vector<Term> indices) const;     \
  Canvas slice(std::vector<int> dimensions, std::vector<int> positions) const;
