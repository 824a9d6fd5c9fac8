// The environment's order statistics, one row each in registration order,
// and the forms of their rank argument. The handle class declares them,
// orderings.cpp defines them and the Python binding registers them from
// these tables.
#pragma once

// Order statistics: the method and whether it ranks from the largest value.
#define TARVIK_ORDER_STATISTICS(ROW) \
  ROW(ith_smallest_value, false)     \
  ROW(ith_largest_value, true)

// The forms of the rank, FORM(Index, extra...) in registration order: a
// term, then a constant.
#define TARVIK_ORDER_INDEX_FORMS(FORM, ...) \
  FORM(const Term&, __VA_ARGS__) FORM(long, __VA_ARGS__) FORM(int, __VA_ARGS__)
