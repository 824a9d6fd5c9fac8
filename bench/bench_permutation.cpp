// One exchange move on a tour of n cities: position i takes a random city
// from the position that holds it, and the tour length is evaluated again.
//   TourExchange/n        through the model: the position variables of a
//                         permutation, the cities' coordinates read by index
//                         terms over two data canvases, the Euclidean length
//                         of every edge, and the tour length as one Sum of the
//                         edges; the move is the search's exchange
//                         (evaluateChange), which re-evaluates what changed.
//   TourExchangeByHand/n  the same moves on a plain array, with the
//                         hand-written delta of the (at most four) edges the
//                         exchange touches.
//   TourExchangeWithin100/n  TourExchange with moves among the first 100
//                         positions and cities only.
//   TourExchangeDistanceMatrix/n  each edge one index term into a canvas of
//                         all distances (the hand-written delta then reads
//                         the same table).
//   TourExchangeNoPrecedences/n  TourExchange on a permutation built with
//                         one empty successor list per item: it costs what
//                         the plain permutation does.
//   TourExchangePrecedences/n  the same with every third item before the
//                         next one: the derived order is recomputed in full
//                         on every move, so the time grows as n log n.
//   BuildPermutation/n    building one permutation of n positions in a fresh
//                         environment; time per position (ns_per_position)
//                         should stay flat in n, the positions sharing one
//                         list of items.
// The exchange benchmarks run the same move sequence. The work per move is flat in n (a fixed
// number of terms re-evaluated, no allocation); with moves scattered over
// the whole tour the time still grows with n as the touched terms fall out
// of the cache, which TourExchangeWithin100 leaves out. The counter
// ratio_to_hand is the model's time per move over that of the hand-written
// delta for the same moves and n, measured in the same program.
#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/unary.h"
#include "terms/indexing/index_terms.h"
#include "terms/indexing/tensors.h"
#include "terms/structures/permutations.h"

namespace {

using Tarvik_Impl::Binary;
using Tarvik_Impl::CanvasWrapper;
using Tarvik_Impl::ConstGenIndex;
using Tarvik_Impl::Env;
using Tarvik_Impl::TensorData;
using Tarvik_Impl::TermWrapper;
using Tarvik_Impl::Unary;

struct Cities {
  std::vector<double> x, y;
  explicit Cities(int n) {
    std::uint64_t s = 12345;
    for (int c = 0; c < n; ++c) {
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      x.push_back(static_cast<double>(s >> 40) / 16777216.0);
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      y.push_back(static_cast<double>(s >> 40) / 16777216.0);
    }
  }
  // Filled by tabulate: the distance of cities a and b at a * n + b.
  std::vector<double> table;

  // As the model computes it.
  double distance(int a, int b) const {
    if (!table.empty()) return table[static_cast<std::size_t>(a) * x.size() + static_cast<std::size_t>(b)];
    const double dx = x[a] - x[b], dy = y[a] - y[b];
    return std::sqrt(dx * dx + dy * dy);
  }
  void tabulate() {
    std::vector<double> distances;
    distances.reserve(x.size() * x.size());
    for (std::size_t a = 0; a < x.size(); ++a)
      for (std::size_t b = 0; b < x.size(); ++b)
        distances.push_back(distance(static_cast<int>(a), static_cast<int>(b)));
    table = std::move(distances);
  }
};

// The moves: a position and the city it takes, both below `span`, from one generator.
struct Moves {
  std::uint64_t s = 987654321;
  int n;
  explicit Moves(int span) : n(span) {}
  std::pair<int, int> next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    const int position = static_cast<int>((s >> 33) % static_cast<std::uint64_t>(n));
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return {position, static_cast<int>((s >> 33) % static_cast<std::uint64_t>(n))};
  }
};

// The tour as an array with its inverse, and the delta of an exchange.
struct HandTour {
  const Cities& cities;
  int n;
  std::vector<int> tour, at;
  double length = 0.0;

  HandTour(const Cities& c, int cityCount) : cities(c), n(cityCount), tour(cityCount), at(cityCount) {
    for (int k = 0; k < n; ++k) tour[k] = at[k] = k;
    for (int k = 0; k < n; ++k) length += edge(k);
  }
  // Edge k joins positions k and k + 1.
  double edge(int k) const { return cities.distance(tour[k], tour[k + 1 == n ? 0 : k + 1]); }

  double move(int i, int city) {
    const int j = at[city];
    if (i == j) return length;
    int edges[4] = {i == 0 ? n - 1 : i - 1, i, j == 0 ? n - 1 : j - 1, j};
    int count = 2;
    for (int e = 2; e < 4; ++e)
      if (edges[e] != edges[0] && edges[e] != edges[1]) edges[count++] = edges[e];
    double before = 0.0, after = 0.0;
    for (int e = 0; e < count; ++e) before += edge(edges[e]);
    std::swap(tour[i], tour[j]);
    at[tour[i]] = i;
    at[tour[j]] = j;
    for (int e = 0; e < count; ++e) after += edge(edges[e]);
    length += after - before;
    return length;
  }
};

double handNanosecondsPerMove(const Cities& cities, int n, int span) {
  HandTour tour(cities, n);
  Moves moves(span);
  constexpr int count = 2000000;
  double sink = 0.0;
  const auto start = std::chrono::steady_clock::now();
  for (int m = 0; m < count; ++m) {
    const auto [i, city] = moves.next();
    sink += tour.move(i, city);
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  benchmark::DoNotOptimize(sink);
  return spent.count() / count;
}

// Row-major data of the given shape.
std::unique_ptr<TensorData<double>> tensor(const std::vector<double>& values, std::vector<std::int32_t> shape) {
  auto data = std::make_unique<TensorData<double>>();
  data->strides.assign(shape.size(), 1);
  for (std::size_t d = shape.size(); d-- > 1;) data->strides[d - 1] = data->strides[d] * shape[d];
  data->shape = std::move(shape);
  data->elements = values;
  return data;
}

TermWrapper* wrap(Env& env, Tarvik_Impl::Term* term) {
  auto* w = new TermWrapper(&env);
  w->term = term;
  return w;
}

// Edge k, from the city at position k to the next one, as the Euclidean
// length of the coordinates that index terms read.
std::vector<TermWrapper*> euclideanEdges(Env& env, const Cities& cities, const std::vector<TermWrapper*>& city) {
  auto* xs = new CanvasWrapper(&env, tensor(cities.x, {static_cast<std::int32_t>(cities.x.size())}), 1);
  auto* ys = new CanvasWrapper(&env, tensor(cities.y, {static_cast<std::int32_t>(cities.y.size())}), 1);
  std::vector<TermWrapper*> x, y;
  for (TermWrapper* c : city) {
    x.push_back(wrap(env, new ConstGenIndex<double>(&env, {c->term}, xs->constant<double>())));
    y.push_back(wrap(env, new ConstGenIndex<double>(&env, {c->term}, ys->constant<double>())));
  }
  const std::size_t n = city.size();
  std::vector<TermWrapper*> edges;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t next = k + 1 == n ? 0 : k + 1;
    TermWrapper* dx = Tarvik_Impl::binaryOp(Binary::SquaredDifference, x[k], x[next]);
    TermWrapper* dy = Tarvik_Impl::binaryOp(Binary::SquaredDifference, y[k], y[next]);
    edges.push_back(Tarvik_Impl::unaryOp(Unary::SquareRoot, Tarvik_Impl::wrapperPlus(dx, dy)));
  }
  return edges;
}

// Edge k as one index term into the canvas of all distances.
std::vector<TermWrapper*> matrixEdges(Env& env, const Cities& cities, const std::vector<TermWrapper*>& city) {
  const auto n = static_cast<std::int32_t>(city.size());
  auto* distances = new CanvasWrapper(&env, tensor(cities.table, {n, n}), 2);
  std::vector<TermWrapper*> edges;
  for (std::int32_t k = 0; k < n; ++k) {
    Tarvik_Impl::Term* next = city[k + 1 == n ? 0 : k + 1]->term;
    edges.push_back(wrap(env, new ConstGenIndex<double>(&env, {city[k]->term, next}, distances->constant<double>())));
  }
  return edges;
}

// How the tour's permutation is built.
enum class Successors { none, empty, chained };

Tarvik_Impl::EfficientPermutationWrapper* tourOf(Env& env, int n, Successors successors) {
  if (successors == Successors::none) return Tarvik_Impl::permutation(env, n, {}, 0.7);
  std::vector<std::vector<int>> lists(static_cast<std::size_t>(n));
  if (successors == Successors::chained)
    for (int a = 0; a + 1 < n; a += 3) lists[static_cast<std::size_t>(a)].push_back(a + 1);
  return Tarvik_Impl::permutation(env, n, {}, lists, 0.7);
}

// span: the moves touch the first span positions and cities only. matrix:
// each edge is one index term into a canvas of all distances. With chained
// successors the hand-written tour is no check: the model reads the derived order.
void runTourExchange(benchmark::State& state, int span, bool matrix, Successors successors = Successors::none) {
  const int n = static_cast<int>(state.range(0));
  Cities cities(n);
  if (matrix) cities.tabulate();
  Env env(nullptr, nullptr, false);
  Tarvik_Impl::EfficientPermutationWrapper* tour = tourOf(env, n, successors);
  const std::vector<TermWrapper*>& city = tour->permutation;
  const std::vector<TermWrapper*> edges = matrix ? matrixEdges(env, cities, city) : euclideanEdges(env, cities, city);
  env.search.score = Tarvik_Impl::makeSum(&env, edges);
  env.prepare();

  Moves moves(span);
  constexpr int warmMoves = 1000;
  for (int warm = 0; warm < warmMoves; ++warm) {  // let containers reach their working size
    const auto [i, city] = moves.next();
    env.evaluateChange(i, -1, false, false, false, city, 0.0);
  }
  const std::int64_t before = bench_support::allocationCount;
  double length = 0.0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto [i, city] = moves.next();
    length = env.evaluateChange(i, -1, false, false, false, city, 0.0);
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  state.counters["allocs/move"] =
      static_cast<double>(bench_support::allocationCount - before) / static_cast<double>(state.iterations());
  // The hand-written tour, through the same moves, reaches the same length.
  HandTour check(cities, n);
  Moves replay(span);
  for (std::int64_t m = 0; m < warmMoves + static_cast<std::int64_t>(state.iterations()); ++m) {
    const auto [i, city] = replay.next();
    check.move(i, city);
  }
  if (successors != Successors::chained && std::fabs(length - check.length) > 1e-6 * check.length)
    state.SkipWithError("the model's tour length differs");
  state.counters["ratio_to_hand"] =
      spent.count() / static_cast<double>(state.iterations()) / handNanosecondsPerMove(cities, n, span);
}

void BM_TourExchange(benchmark::State& state) { runTourExchange(state, static_cast<int>(state.range(0)), false); }
BENCHMARK(BM_TourExchange)->Arg(100)->Arg(1000)->Arg(10000);

// The same work per move on a tour whose other cities stay untouched: the
// time no longer grows with n once the touched terms stay in the cache.
void BM_TourExchangeWithin100(benchmark::State& state) { runTourExchange(state, 100, false); }
BENCHMARK(BM_TourExchangeWithin100)->Arg(100)->Arg(1000)->Arg(10000);

// Each edge one index term into a canvas of all n * n distances (n = 10000
// would need 800 MB).
void BM_TourExchangeDistanceMatrix(benchmark::State& state) {
  runTourExchange(state, static_cast<int>(state.range(0)), true);
}
BENCHMARK(BM_TourExchangeDistanceMatrix)->Arg(100)->Arg(1000);

void BM_TourExchangeNoPrecedences(benchmark::State& state) {
  runTourExchange(state, static_cast<int>(state.range(0)), false, Successors::empty);
}
BENCHMARK(BM_TourExchangeNoPrecedences)->Arg(100)->Arg(1000)->Arg(10000);

void BM_TourExchangePrecedences(benchmark::State& state) {
  runTourExchange(state, static_cast<int>(state.range(0)), false, Successors::chained);
}
BENCHMARK(BM_TourExchangePrecedences)->Arg(100)->Arg(1000)->Arg(10000);

void BM_TourExchangeByHand(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Cities cities(n);
  HandTour tour(cities, n);
  Moves moves(n);
  for (auto _ : state) {
    const auto [i, city] = moves.next();
    benchmark::DoNotOptimize(tour.move(i, city));
  }
}
BENCHMARK(BM_TourExchangeByHand)->Arg(100)->Arg(1000)->Arg(10000);

void BM_BuildPermutation(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto env = std::make_unique<Env>(nullptr, nullptr, false);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Tarvik_Impl::buildPermutationGroup(*env, n, {}, 0.5).group);
    state.PauseTiming();
    env.reset();
    state.ResumeTiming();
  }
  state.counters["ns_per_position"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildPermutation)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
