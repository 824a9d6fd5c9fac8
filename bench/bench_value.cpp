// Value arithmetic as incremental evaluation uses it: one operation per
// iteration on operands drawn from a small ring, so nothing folds to a constant.
#include "core/value.h"

#include <benchmark/benchmark.h>

#include <vector>

using DataStructures::Value;

namespace {

// The ring size must stay a power of two because every index is masked with kRing - 1 instead of
// taken modulo; with 64 the mask is 63, so the index after 63 wraps back to 0.
constexpr std::size_t kRing = 64;  // power of two

// Integer operands cycle through -3 to 3 as i % 7 - 3: i = 0 gives -3, i = 3 gives 0, i = 6 gives
// 3.
std::vector<Value> longs() {
  std::vector<Value> v;
  for (std::size_t i = 0; i < kRing; ++i) v.emplace_back(static_cast<long>(i % 7) - 3);
  return v;
}

// Real operands step by 0.25 from -1.0 to 1.0 as i % 9 runs from 0 to 8, with 0.0 at i = 4.
std::vector<Value> doubles() {
  std::vector<Value> v;
  for (std::size_t i = 0; i < kRing; ++i) v.emplace_back(0.25 * static_cast<double>(i % 9) - 1.0);
  return v;
}

// Divisors 1 to 5 (i % 5 + 1), so the integer quotient never divides by zero.
std::vector<Value> nonZeroLongs() {
  std::vector<Value> v;
  for (std::size_t i = 0; i < kRing; ++i) v.emplace_back(static_cast<long>(i % 5) + 1);
  return v;
}

// One accumulator x is updated in place by each step with the next ring operand; DoNotOptimize
// keeps x live, so no update can be dropped or folded.
template <typename Op>
void inPlace(benchmark::State& state, Value x, const std::vector<Value>& ys, Op op) {
  std::size_t i = 0;
  for (auto _ : state) {
    op(x, ys[i++ & (kRing - 1)]);
    benchmark::DoNotOptimize(x);
  }
}

// Operand k of as is paired with operand (5k + 1) & 63 of bs. For k = 3 that is 16, so the two
// sides of a pair do not move in step and the pair differs from one iteration to the next.
template <typename Op>
void binary(benchmark::State& state, const std::vector<Value>& as, const std::vector<Value>& bs, Op op) {
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t k = i++ & (kRing - 1);
    auto r = op(as[k], bs[(k * 5 + 1) & (kRing - 1)]);
    benchmark::DoNotOptimize(r);
  }
}

void BM_PlusAssignDouble(benchmark::State& s) { inPlace(s, Value(0.5), doubles(), [](Value& x, const Value& y) { x += y; }); }
void BM_PlusAssignLong(benchmark::State& s) { inPlace(s, Value(0L), longs(), [](Value& x, const Value& y) { x += y; }); }
// A double accumulator with integer operands, so each addition mixes the two kinds.
void BM_PlusAssignLongIntoDouble(benchmark::State& s) { inPlace(s, Value(0.5), longs(), [](Value& x, const Value& y) { x += y; }); }
void BM_MinusAssignDouble(benchmark::State& s) { inPlace(s, Value(0.5), doubles(), [](Value& x, const Value& y) { x -= y; }); }
void BM_TimesAssignLong(benchmark::State& s) { inPlace(s, Value(1L), longs(), [](Value& x, const Value& y) { x *= y; }); }
void BM_DivideAssignDouble(benchmark::State& s) { inPlace(s, Value(1e6), doubles(), [](Value& x, const Value& y) { x /= y; }); }
void BM_Assign(benchmark::State& s) { inPlace(s, Value(0L), doubles(), [](Value& x, const Value& y) { x = y; }); }
void BM_SetDouble(benchmark::State& s) { inPlace(s, Value(0.0), doubles(), [](Value& x, const Value& y) { x.setDouble(y.toDouble()); }); }

void BM_DifferenceDouble(benchmark::State& s) { binary(s, doubles(), doubles(), [](const Value& a, const Value& b) { return Value::difference(a, b); }); }
void BM_DifferenceLong(benchmark::State& s) { binary(s, longs(), longs(), [](const Value& a, const Value& b) { return Value::difference(a, b); }); }
void BM_QuotientDouble(benchmark::State& s) { binary(s, doubles(), doubles(), [](const Value& a, const Value& b) { return Value::quotient(a, b); }); }
void BM_QuotientLong(benchmark::State& s) { binary(s, longs(), nonZeroLongs(), [](const Value& a, const Value& b) { return Value::quotient(a, b); }); }
void BM_LessDouble(benchmark::State& s) { binary(s, doubles(), doubles(), [](const Value& a, const Value& b) { return Value::less(a, b); }); }
void BM_LessLong(benchmark::State& s) { binary(s, longs(), longs(), [](const Value& a, const Value& b) { return Value::less(a, b); }); }
void BM_EqualsDouble(benchmark::State& s) { binary(s, doubles(), doubles(), [](const Value& a, const Value& b) { return Value::equals(a, b); }); }
// An integer on the left against a real on the right in every call.
void BM_EqualsMixed(benchmark::State& s) { binary(s, longs(), doubles(), [](const Value& a, const Value& b) { return Value::equals(a, b); }); }

// Reference point: the same work on plain doubles.
void BM_PlainDoublePlusAssign(benchmark::State& state) {
  // The ring is converted to plain doubles once, outside the timed loop, so each step does only
  // the masked index and one addition.
  std::vector<double> ys;
  for (const Value& v : doubles()) ys.push_back(v.toDouble());
  double x = 0.5;
  std::size_t i = 0;
  for (auto _ : state) {
    x += ys[i++ & (kRing - 1)];
    benchmark::DoNotOptimize(x);
  }
}

}  // namespace

BENCHMARK(BM_PlusAssignDouble);
BENCHMARK(BM_PlusAssignLong);
BENCHMARK(BM_PlusAssignLongIntoDouble);
BENCHMARK(BM_MinusAssignDouble);
BENCHMARK(BM_TimesAssignLong);
BENCHMARK(BM_DivideAssignDouble);
BENCHMARK(BM_Assign);
BENCHMARK(BM_SetDouble);
BENCHMARK(BM_DifferenceDouble);
BENCHMARK(BM_DifferenceLong);
BENCHMARK(BM_QuotientDouble);
BENCHMARK(BM_QuotientLong);
BENCHMARK(BM_LessDouble);
BENCHMARK(BM_LessLong);
BENCHMARK(BM_EqualsDouble);
BENCHMARK(BM_EqualsMixed);
BENCHMARK(BM_PlainDoublePlusAssign);
