// Nested lists of one to six levels, as the Python binding hands them over.
#pragma once

#include <type_traits>
#include <vector>

namespace Tarvik_Impl {

// A nested list of depth D (1 to 6) of elements T.
template <typename T, int D>
struct NestedList {
  using type = std::vector<typename NestedList<T, D - 1>::type>;
};
template <typename T>
struct NestedList<T, 1> {
  using type = std::vector<T>;
};
template <typename T, int D>
using Nested = typename NestedList<T, D>::type;

// The depth of a nested list type over elements T.
template <typename T, typename List>
struct NestedDepth {
  static constexpr int value = 0;
};
template <typename T, typename Inner>
struct NestedDepth<T, std::vector<Inner>> {
  static constexpr int value = NestedDepth<T, Inner>::value + 1;
};

template <typename T>
struct IsNestedList : std::false_type {};
template <typename T>
struct IsNestedList<std::vector<T>> : std::true_type {};

// The same nesting with f applied to every element, in walk order (outer
// list first, each list in order).
template <typename T, typename F>
auto mapNested(const T& list, F& f) {
  if constexpr (IsNestedList<T>::value) {
    std::vector<decltype(mapNested(list.front(), f))> out;
    out.reserve(list.size());
    for (const auto& entry : list) out.push_back(mapNested(entry, f));
    return out;
  } else {
    return f(list);
  }
}

// Calls f on every element, in walk order.
template <typename T, typename F>
void forEachNested(const T& list, F& f) {
  if constexpr (IsNestedList<T>::value) {
    for (const auto& entry : list) forEachNested(entry, f);
  } else {
    f(list);
  }
}

}  // namespace Tarvik_Impl
