// Sortings of a list of terms. A sorting has no value of its own; its
// outputs are data leaves one level above it: the value at each rank, the
// list position at each rank and the rank of each position. Three kinds:
// integer keys in full (radix sort), real keys in full (quicksort), and the
// k most extreme real keys only. Between evaluations a few changed operands
// are merged into (or, for the extreme kind, tested against) the order kept
// from the last pass instead of sorting everything again. All work arrays
// are sized once at construction.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/containers.h"
#include "core/data_terms.h"
#include "core/term.h"
#include "core/term_wrapper.h"
#include "terms/structures/twin_copies.h"

namespace Tarvik_Impl {

// Sorts the pairs (keys[i], positions[i]), i < n, by ascending key: the
// non-negative keys stably, the negative ones in reverse order of input
// among equal keys. With fill, positions[i] := i first. Scratch space for
// up to `capacity` pairs is held, so a sort allocates nothing.
class IntegerKeySorter {
 public:
  explicit IntegerKeySorter(int capacity);
  void sortIndices(int n, std::int64_t* keys, int* positions, bool fill);

 private:
  // Stable least-significant-byte radix sort of the pairs by the keys read
  // as unsigned; at least one pass, at most eight.
  void radixSortWithIndex(int n, std::uint64_t* keys, int* positions);

  std::unique_ptr<std::uint64_t[]> groupKeys_, tmpKeys_, remaining_, tmpRemaining_;
  std::unique_ptr<int[]> groupPositions_, tmpPositions_;
};

class SortingFunction : public Function {
 public:
  int n;
  // By rank, by rank, by position.
  std::vector<MutableData*> values;
  std::vector<MutableData*> positions;
  std::vector<MutableData*> ranks;

  // The position at rank r and the rank of position p, as the last pass left them.
  int positionAt(int r) const { return positionsByRank_[r]; }
  int rankOf(int p) const { return ranksByPosition_[p]; }

 protected:
  SortingFunction(Env* environment, std::vector<Term*> operandList);

  double realKey(int p) const { return operands[static_cast<std::size_t>(p)]->current.toDouble(); }
  // Writes the position and rank outputs of ranks [from, to) and their
  // value outputs from value(r).
  template <class ValueAt>
  void writeOutputs(int from, int to, ValueAt value);

  std::unique_ptr<int[]> positionsByRank_;
  std::unique_ptr<int[]> ranksByPosition_;
};

// The full sortings keep every rank in order. An update with at most n / 3
// distinct changed operands sorts those and merges them into the kept
// order, a changed key before equal kept ones; more changes sort again.
template <class Key>
class FullSorting : public SortingFunction {
 public:
  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;

 protected:
  FullSorting(Env* environment, std::vector<Term*> operandList);

  virtual Key key(int p) const = 0;
  // Sorts count pairs by ascending key.
  virtual void sortRun(int count, Key* keys, int* positions) = 0;
  void sortAll();
  void mergeChanged();
  // The outputs of ranks [from, to) from the kept keys.
  void writeRanks(int from, int to);
  void moveChanged(int p);

  std::unique_ptr<Key[]> keysByRank_;
  // The changed elements (sorted), then the kept ones in rank order.
  std::unique_ptr<Key[]> runKeys_;
  std::unique_ptr<int[]> runPositions_;
  DataStructures::IndexSet changed_;
};

// Integer keys: operand values rounded half away from zero, saturating at
// the 64-bit range (NaN gives 0).
class LongSorting : public FullSorting<std::int64_t> {
 public:
  LongSorting(Env* environment, std::vector<Term*> operandList);

 protected:
  std::int64_t key(int p) const override;
  void sortRun(int count, std::int64_t* keys, int* positions) override;

 private:
  IntegerKeySorter sorter_;
};

class DoubleSorting : public FullSorting<double> {
 public:
  DoubleSorting(Env* environment, std::vector<Term*> operandList);

 protected:
  double key(int p) const override { return realKey(p); }
  void sortRun(int count, double* keys, int* positions) override;
};

// Ranks 0..k-1 hold the k largest values in descending order (maximize) or
// the k smallest in ascending order; the other ranks hold the rest in no
// promised order. k is clamped into [0, n]. One or two changed operands
// outside the top part that do not beat its last value cost constant time;
// other changes of one or two operands select again among the top part,
// the changed values and the least values outside it.
class ExtremeSorting : public SortingFunction {
 public:
  int k;
  bool maximize;

  ExtremeSorting(Env* environment, std::vector<Term*> operandList, int topNumber, bool maximizeFlag);

  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;

  // Changes beyond which an update selects again without testing them.
  static constexpr std::size_t incrementalLimit = 2;

 private:
  // Kept negated when maximizing, so that one ascending selection serves both.
  double signedKey(int p) const { return maximize ? -realKey(p) : realKey(p); }
  double shown(double key) const { return maximize ? -key : key; }
  void select(bool reload);
  // Selects the top part again from itself and the changed elements when
  // that suffices; false when the whole list must be selected from.
  bool selectAmongTop(double boundary);

  std::unique_ptr<double[]> keysByRank_;
  std::unique_ptr<int[]> previousPositions_;
};

using SortingWrapper = FunctionWrapper<SortingFunction>;

enum class SortingKind { integer, real, partial };

// The sorting of the wrappers' terms and, in a stochastic environment, its
// copies in the twin (one over deterministic operands, else one per active
// scenario). Operands without a term or of another environment, and copies
// that cannot serve the window, are refused before anything is built.
// topNumber and maximize apply to the partial kind only.
SortingWrapper* makeSorting(Env& env, SortingKind kind, const std::vector<TermWrapper*>& terms, int topNumber = 0,
                            bool maximize = false);

}  // namespace Tarvik_Impl
