#include "terms/structures/sortings.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/binary.h"
#include "core/env.h"
#include "core/random.h"

namespace Tarvik_Impl {

using DataStructures::Value;

// ---- Integer keys ----

IntegerKeySorter::IntegerKeySorter(int capacity)
    : groupKeys_(new std::uint64_t[capacity]),
      tmpKeys_(new std::uint64_t[capacity]),
      remaining_(new std::uint64_t[capacity]),
      tmpRemaining_(new std::uint64_t[capacity]),
      groupPositions_(new int[capacity]),
      tmpPositions_(new int[capacity]) {}

void IntegerKeySorter::radixSortWithIndex(int n, std::uint64_t* keys, int* positions) {
  std::uint64_t* k = keys;
  int* p = positions;
  std::uint64_t* r = remaining_.get();
  std::uint64_t* k2 = tmpKeys_.get();
  int* p2 = tmpPositions_.get();
  std::uint64_t* r2 = tmpRemaining_.get();
  std::copy(k, k + n, r);
  bool more = false;
  do {
    int bucketEnd[256] = {};
    for (int i = 0; i < n; ++i) ++bucketEnd[r[i] & 0xFF];
    for (int b = 1; b < 256; ++b) bucketEnd[b] += bucketEnd[b - 1];
    more = false;
    // Backwards from the top of each bucket: equal bytes keep their order.
    for (int i = n - 1; i >= 0; --i) {
      const int slot = --bucketEnd[r[i] & 0xFF];
      k2[slot] = k[i];
      p2[slot] = p[i];
      r2[slot] = r[i] >> 8;
      more = more || r2[slot] != 0;
    }
    std::swap(k, k2);
    std::swap(p, p2);
    std::swap(r, r2);
  } while (more);
  if (k != keys) {
    std::copy(k, k + n, keys);
    std::copy(p, p + n, positions);
  }
}

void IntegerKeySorter::sortIndices(int n, std::int64_t* keys, int* positions, bool fill) {
  if (fill)
    for (int i = 0; i < n; ++i) positions[i] = i;
  int nonNegative = 0;
  for (int i = 0; i < n; ++i) nonNegative += keys[i] >= 0 ? 1 : 0;
  // Non-negative keys first, then the magnitudes of the negative ones (the
  // least integer's magnitude 2^63 fits unsigned), each in input order.
  std::uint64_t* g = groupKeys_.get();
  int* gp = groupPositions_.get();
  int low = 0, high = nonNegative;
  for (int i = 0; i < n; ++i) {
    const auto bits = static_cast<std::uint64_t>(keys[i]);
    if (keys[i] >= 0) {
      g[low] = bits;
      gp[low++] = positions[i];
    } else {
      g[high] = 0 - bits;
      gp[high++] = positions[i];
    }
  }
  radixSortWithIndex(nonNegative, g, gp);
  radixSortWithIndex(n - nonNegative, g + nonNegative, gp + nonNegative);
  int out = 0;
  for (int i = n - 1; i >= nonNegative; --i, ++out) {
    keys[out] = static_cast<std::int64_t>(0 - g[i]);
    positions[out] = gp[i];
  }
  for (int i = 0; i < nonNegative; ++i, ++out) {
    keys[out] = static_cast<std::int64_t>(g[i]);
    positions[out] = gp[i];
  }
}

// ---- Outputs ----

SortingFunction::SortingFunction(Env* environment, std::vector<Term*> operandList)
    : Function(environment, std::move(operandList)),
      n(static_cast<int>(operands.size())),
      positionsByRank_(new int[operands.size()]),
      ranksByPosition_(new int[operands.size()]) {
  // Without operands stand where a leaf stands, so the levels are valid.
  if (operands.empty()) {
    raiseLevel(0);
    raiseAggregationLevel(0);
  }
  values.reserve(operands.size());
  positions.reserve(operands.size());
  ranks.reserve(operands.size());
  auto output = [this] {
    auto* leaf = new MutableData(*this, Value(0L));
    leaf->deterministic = deterministic;
    return leaf;
  };
  for (int p = 0; p < n; ++p) {
    values.push_back(output());
    positions.push_back(output());
    ranks.push_back(output());
    positionsByRank_[p] = p;
    ranksByPosition_[p] = p;
  }
}

namespace {
// The cache lines of a data leaf that a write reads and changes.
inline void prefetchOutput(const MutableData* leaf) {
  const char* bytes = reinterpret_cast<const char*>(leaf);
  for (std::size_t line = 0; line < sizeof(MutableData); line += 64) __builtin_prefetch(bytes + line, 1);
}
}  // namespace

template <class ValueAt>
void SortingFunction::writeOutputs(int from, int to, ValueAt value) {
  // The rank outputs are reached in no order: fetch them a few ranks ahead.
  constexpr int ahead = 8;
  auto rankOutputAt = [this](int r) { return ranks[static_cast<std::size_t>(positionsByRank_[r])]; };
  for (int r = from; r < std::min(to, from + ahead); ++r) prefetchOutput(rankOutputAt(r));
  for (int r = from; r < to; ++r) {
    const int p = positionsByRank_[r];
    if (r + ahead < to) prefetchOutput(rankOutputAt(r + ahead));
    values[static_cast<std::size_t>(r)]->setValue(value(r));
    positions[static_cast<std::size_t>(r)]->setValue(Value(static_cast<long>(p)));
    ranks[static_cast<std::size_t>(p)]->setValue(Value(static_cast<long>(r)));
    ranksByPosition_[p] = r;
  }
}

// ---- Full sortings ----

template <class Key>
FullSorting<Key>::FullSorting(Env* environment, std::vector<Term*> operandList)
    : SortingFunction(environment, std::move(operandList)),
      keysByRank_(new Key[static_cast<std::size_t>(n)]),
      runKeys_(new Key[static_cast<std::size_t>(n)]),
      runPositions_(new int[static_cast<std::size_t>(n)]),
      changed_(n) {}

template <class Key>
void FullSorting<Key>::sortAll() {
  for (int p = 0; p < n; ++p) {
    keysByRank_[p] = key(p);
    positionsByRank_[p] = p;
  }
  if (n > 1) sortRun(n, keysByRank_.get(), positionsByRank_.get());
  writeRanks(0, n);
}

template <class Key>
void FullSorting<Key>::writeRanks(int from, int to) {
  writeOutputs(from, to, [this](int r) { return Value(keysByRank_[r]); });
}

template <class Key>
void FullSorting<Key>::moveChanged(int p) {
  // The merge of one changed key, done in place: it walks from its old rank
  // past the keys it now belongs beyond (before equal ones), shifting them.
  const Key x = key(p);
  const int from = ranksByPosition_[p];
  int r = from;
  while (r > 0 && x <= keysByRank_[r - 1]) {
    keysByRank_[r] = keysByRank_[r - 1];
    positionsByRank_[r] = positionsByRank_[r - 1];
    --r;
  }
  if (r == from) {
    while (r + 1 < n && keysByRank_[r + 1] < x) {
      keysByRank_[r] = keysByRank_[r + 1];
      positionsByRank_[r] = positionsByRank_[r + 1];
      ++r;
    }
  }
  keysByRank_[r] = x;
  positionsByRank_[r] = p;
  writeRanks(std::min(r, from), std::max(r, from) + 1);
}

template <class Key>
void FullSorting<Key>::mergeChanged() {
  const int changedCount = changed_.count();
  const int* members = changed_.members();
  if (changedCount == 1) {
    moveChanged(members[0]);
    return;
  }
  for (int i = 0; i < changedCount; ++i) {
    runKeys_[i] = key(members[i]);
    runPositions_[i] = members[i];
  }
  if (changedCount > 1) sortRun(changedCount, runKeys_.get(), runPositions_.get());
  int kept = changedCount;
  for (int r = 0; r < n; ++r) {
    const int p = positionsByRank_[r];
    if (changed_.contains(p)) continue;
    runKeys_[kept] = keysByRank_[r];
    runPositions_[kept++] = p;
  }
  // Merge, a changed key first among equal ones; only the ranks whose
  // entry moved or changed its key get their outputs written.
  int a = 0, b = changedCount, first = n, last = -1;
  for (int r = 0; r < n; ++r) {
    const int from = a < changedCount && (b == n || runKeys_[a] <= runKeys_[b]) ? a++ : b++;
    const Key k = runKeys_[from];
    const int p = runPositions_[from];
    if (p != positionsByRank_[r] || !(k == keysByRank_[r])) {
      first = std::min(first, r);
      last = r;
    }
    keysByRank_[r] = k;
    positionsByRank_[r] = p;
  }
  writeRanks(first, last + 1);
}

template <class Key>
Value FullSorting<Key>::update(bool force) {
  if (refreshState == RefreshState::reattached) {
    // Changes made while cut off were not recorded.
    refreshState = RefreshState::normal;
    force = true;
  }
  bool full = force;
  if (!full) {
    changed_.clear();
    for (const int p : changedPositions) {
      changed_.insert(p);
      if (changed_.count() > n / 3) {
        full = true;
        break;
      }
    }
  }
  if (full) sortAll();
  else mergeChanged();
  changedPositions.clear();
  return Value(false);
}

template <class Key>
Value FullSorting<Key>::recompute() {
  return update(true);
}

template class FullSorting<std::int64_t>;
template class FullSorting<double>;

LongSorting::LongSorting(Env* environment, std::vector<Term*> operandList)
    : FullSorting(environment, std::move(operandList)), sorter_(n) {
  update(true);
}

std::int64_t LongSorting::key(int p) const {
  int saturated = 0;
  return roundChecked(realKey(p), saturated);
}

void LongSorting::sortRun(int count, std::int64_t* keys, int* positions) {
  sorter_.sortIndices(count, keys, positions, false);
}

DoubleSorting::DoubleSorting(Env* environment, std::vector<Term*> operandList)
    : FullSorting(environment, std::move(operandList)) {
  update(true);
}

void DoubleSorting::sortRun(int count, double* keys, int* positions) {
  quickSortByValue(keys, 0, count - 1, positions);
}

// ---- The k extreme values ----

ExtremeSorting::ExtremeSorting(Env* environment, std::vector<Term*> operandList, int topNumber, bool maximizeFlag)
    : SortingFunction(environment, std::move(operandList)),
      k(std::clamp(topNumber, 0, n)),
      maximize(maximizeFlag),
      keysByRank_(new double[static_cast<std::size_t>(n)]),
      previousPositions_(new int[static_cast<std::size_t>(n)]) {
  select(true);
}

void ExtremeSorting::select(bool reload) {
  auto shownAt = [this](int r) { return Value(shown(keysByRank_[r])); };
  if (reload) {
    for (int p = 0; p < n; ++p) {
      keysByRank_[p] = signedKey(p);
      positionsByRank_[p] = p;
    }
    if (n > 0) selectSmallest(keysByRank_.get(), 0, n - 1, positionsByRank_.get(), k);
    writeOutputs(0, n, shownAt);
    return;
  }
  // Selecting again from the kept order: only the ranks whose entry moved
  // get their outputs written.
  std::copy(positionsByRank_.get(), positionsByRank_.get() + n, previousPositions_.get());
  selectSmallest(keysByRank_.get(), 0, n - 1, positionsByRank_.get(), k);
  for (int r = 0; r < n; ++r)
    if (positionsByRank_[r] != previousPositions_[r]) writeOutputs(r, r + 1, shownAt);
}

Value ExtremeSorting::update(bool force) {
  if (refreshState == RefreshState::reattached) {
    refreshState = RefreshState::normal;
    force = true;
  }
  if (force || changedPositions.size() > incrementalLimit) {
    select(true);
  } else {
    // A change inside the top part, or one that beats its last value,
    // selects again from the arrays as they stand; other changed values
    // keep their ranks.
    bool reselect = false;
    const double boundary = k > 0 ? keysByRank_[k - 1] : 0.0;
    for (const int p : changedPositions) {
      const int r = ranksByPosition_[p];
      const double w = signedKey(p);
      keysByRank_[r] = w;
      values[static_cast<std::size_t>(r)]->setValue(Value(shown(w)));
      if (r < k || (k > 0 && w < boundary)) reselect = true;
    }
    if (reselect && !selectAmongTop(boundary)) select(false);
  }
  changedPositions.clear();
  return Value(false);
}

bool ExtremeSorting::selectAmongTop(double boundary) {
  // Every kept element outside the top part is at least the old boundary.
  // The new top part is therefore among the top part, the changed elements
  // and, for each top element that rose above the boundary, the least kept
  // element outside: those join the top part's right end and only that
  // short range is selected again.
  int candidates = 0;
  for (int r = 0; r < k; ++r) candidates += keysByRank_[r] <= boundary ? 1 : 0;
  // (A position listed twice may count twice; then the top part is unchanged
  // and complete anyway.)
  for (const int p : changedPositions)
    if (ranksByPosition_[p] >= k && keysByRank_[ranksByPosition_[p]] <= boundary) ++candidates;
  // More missing than changed: the top part held values that compare with
  // nothing (NaN); select from the whole list.
  const int missing = k - candidates;
  if (missing > static_cast<int>(incrementalLimit)) return false;
  constexpr int mostJoining = 2 * static_cast<int>(incrementalLimit);
  const int limit = std::min(n, k + mostJoining);
  std::copy(positionsByRank_.get(), positionsByRank_.get() + limit, previousPositions_.get());
  int end = k;
  int outside[mostJoining];
  int outsideCount = 0;
  // Swaps rank r with rank end, which takes r's place outside the range.
  // The outputs are written once everything stands.
  auto join = [&](int r) {
    const int p = positionsByRank_[r], q = positionsByRank_[end];
    std::swap(keysByRank_[r], keysByRank_[end]);
    positionsByRank_[r] = q;
    positionsByRank_[end] = p;
    ranksByPosition_[p] = end;
    ranksByPosition_[q] = r;
    if (r >= limit) outside[outsideCount++] = r;
    ++end;
  };
  for (const int p : changedPositions)
    if (ranksByPosition_[p] >= end) join(ranksByPosition_[p]);  // a repeated one is in already
  for (int m = 0; m < missing && end < n; ++m) {
    int least = end;
    for (int r = end + 1; r < n; ++r)
      if (keysByRank_[r] < keysByRank_[least]) least = r;
    join(least);
  }
  selectSmallest(keysByRank_.get(), 0, end - 1, positionsByRank_.get(), k);
  auto shownAt = [this](int r) { return Value(shown(keysByRank_[r])); };
  for (int r = 0; r < limit; ++r) {
    // An element swapped out and back in may end where it started.
    ranksByPosition_[positionsByRank_[r]] = r;
    if (positionsByRank_[r] != previousPositions_[r]) writeOutputs(r, r + 1, shownAt);
  }
  for (int i = 0; i < outsideCount; ++i) writeOutputs(outside[i], outside[i] + 1, shownAt);
  return true;
}

Value ExtremeSorting::recompute() { return update(true); }

// ---- Builder ----

SortingWrapper* makeSorting(Env& env, SortingKind kind, const std::vector<TermWrapper*>& terms, int topNumber,
                            bool maximize) {
  auto [main, copies] =
      buildWithTwinCopies<SortingFunction>(env, terms, nullptr, [&](Env* e, std::vector<Term*> operands) {
        SortingFunction* built = nullptr;
        switch (kind) {
          case SortingKind::integer: built = new LongSorting(e, std::move(operands)); break;
          case SortingKind::real: built = new DoubleSorting(e, std::move(operands)); break;
          case SortingKind::partial:
            built = new ExtremeSorting(e, std::move(operands), topNumber, maximize);
            break;
        }
        return built;
      });
  return new SortingWrapper(&env, main, std::move(copies));
}

}  // namespace Tarvik_Impl
