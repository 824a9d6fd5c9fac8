// One move of an index over a constant canvas: set the index, drain, read
// the element. The cost should not depend on the canvas size.
#include "core/data_terms.h"
#include "core/env.h"
#include "terms/indexing/index_terms.h"
#include "terms/indexing/tensors.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace {

using DataStructures::Value;
using Tarvik_Impl::CanvasWrapper;
using Tarvik_Impl::ConstGenIndex;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::TensorData;

void BM_IndexMoveOnConstantCanvas(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  Env env(nullptr, nullptr, false);
  auto data = std::make_unique<TensorData<double>>();
  data->shape = {side, side};
  data->strides = {side, 1};
  data->elements.resize(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
  for (std::size_t p = 0; p < data->elements.size(); ++p) data->elements[p] = static_cast<double>(p % 1009);
  auto* canvas = new CanvasWrapper(&env, std::move(data), 2);
  auto* row = new MutableData(&env, 0, Value(0L));
  auto* column = new MutableData(&env, 0, Value(0L));
  auto* element = new ConstGenIndex<double>(&env, {row, column}, canvas->constant<double>());
  env.prepare();
  long k = 0;
  for (auto _ : state) {
    k = (k * 7 + 13) % side;  // another row each move
    row->setValue(Value(k));
    env.propagate();
    benchmark::DoNotOptimize(element->current);
  }
}
BENCHMARK(BM_IndexMoveOnConstantCanvas)->Arg(100)->Arg(1000)->Arg(3000);

}  // namespace
