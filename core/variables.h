// Decision variables. Each exists three times: a VariableTerm leaf in the
// term graph (and its copy in the twin), a Dialectic::Variable record that
// the search reads, and the OrselVariable that ties the record to the
// variable's wrapper.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "core/data_terms.h"
#include "core/env.h"
#include "core/term_wrapper.h"

namespace Dialectic {

// A list of allowed values that copies share: the n positions of a
// permutation hold one list of n items between them, not n copies. Reads
// cost what a vector's do; a change gives the changed list its own copy.
class ValueList {
 public:
  using value_type = std::int64_t;
  using const_iterator = const std::int64_t*;
  using iterator = const_iterator;

  ValueList() = default;
  // Implicit: lists are assigned from vectors.
  ValueList(std::vector<std::int64_t> values)
      : shared_(std::make_shared<const std::vector<std::int64_t>>(std::move(values))),
        data_(shared_->data()),
        size_(shared_->size()) {}
  // Copies only: a moved-from list would keep pointing at the moved data.
  ValueList(const ValueList&) = default;
  ValueList& operator=(const ValueList&) = default;
  // 0, 1, ..., n - 1.
  static ValueList upTo(int n);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::int64_t& operator[](std::size_t k) const { return data_[k]; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }

  // Removes the entry at `at` (an iterator of this list).
  void erase(const_iterator at);

  friend bool operator==(const ValueList& a, const ValueList& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator!=(const ValueList& a, const ValueList& b) { return !(a == b); }

 private:
  std::shared_ptr<const std::vector<std::int64_t>> shared_;
  // Cached from shared_, so that a read is one indirection.
  const std::int64_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// The search domain of a variable. Plain record.
struct Variable {
  // Kind codes, shared by the record and the variable term.
  enum Kind : int {
    Continuous = 0,
    Ordinal = 1,
    Categorical = 2,
    PermutationPosition = 3,
    ConvexWeight = 4,
  };

  int kind = Continuous;
  // Rounded inward (with 1e-8 slack) for every kind but Continuous.
  double lower = 0.0;
  double upper = 0.0;
  double width = 0.0;
  // Permutation positions only; 0 otherwise.
  double transitionLevel = 0.0;
  // The values the search may assign (Categorical, PermutationPosition).
  // Categorical removals delete entries from it. The positions of one
  // permutation share theirs.
  ValueList values;
  // The list as built; removals never touch it.
  ValueList initialValues;
  // Permutation group, or the number of weights of a convex combination; -1.
  int group = -1;
  // Position within the group or combination; -1.
  int position = -1;

  Variable() = default;
  // Rounds the bounds of the integer kinds inward; an Ordinal of width 2 or
  // less becomes Categorical, and a Categorical lists every integer of its
  // range (none when the range holds no integer).
  Variable(int kind, double lower, double upper);

  static bool isIntegerKind(int kind) { return kind != Continuous && kind != ConvexWeight; }

  // lower + steps x (width x unit): a point of the range, `steps` steps of
  // `unit` widths from the lower bound; for steps x unit in [0, 1] it lies
  // within the bounds up to a rounding, even when the width overflowed.
  double fromLower(double steps, double unit = 1.0) const;
};

// origin + fraction x (to - from) where to - from overflowed (finite ends far
// apart on both sides of 0): the offset is taken as two halves, each finite,
// so the point is never NaN.
inline double offsetInHalves(double origin, double fraction, double from, double to) {
  const double half = fraction * (0.5 * to - 0.5 * from);
  return origin + half + half;
}

inline double Variable::fromLower(double steps, double unit) const {
  if (std::isfinite(width)) return lower + steps * (width * unit);
  return offsetInHalves(lower, steps * unit, lower, upper);
}

}  // namespace Dialectic

namespace Tarvik_Impl {

// The leaf whose value the search sets. Level 0, aggregation level 0.
class VariableTerm : public BaseTerm {
 public:
  int kind;
  // Bounds of the range check: the caller's, or rounded to the integers
  // inside them when the term starts without an initial value.
  double lower;
  double upper;
  // The value last assigned: an integer for the integer kinds, else a real.
  DataStructures::Value assigned;

  // Starts at `initial` (rounded for the integer kinds, then moved by at most
  // one into range). Throws std::runtime_error, before registering anything,
  // when that value is out of range.
  VariableTerm(Env* environment, int kind, double lower, double upper, double initial);
  // Starts at the lower bound; the bounds of the integer kinds are rounded to
  // the integers inside them. Throws when no range is left.
  VariableTerm(Env* environment, int kind, double lower, double upper);
  // A permutation position: kind 3 on [0, upper], starting at `initial`.
  VariableTerm(Env* environment, long initialPosition, double upper);

  // Assigns x (rounded half away from zero for the integer kinds), stores it
  // and notifies the parents. No range check. A value identical to the held
  // one is passed over: storing it would notify nobody, so a whole point
  // costs a comparison per unchanged variable.
  void setValue(double x) {
    if (holds(x) && !(env != nullptr && env->forceNotify)) return;
    assign(x);
    storeValue(assigned);
    notifyChange();
  }
  using Term::setValue;
  // Assigns x with the same rounding as the current and previous value,
  // without notifying.
  void initValue(double x) {
    assign(x);
    Term::initValue(assigned);
  }
  using Term::initValue;

  // Joins the environment's variable terms and clears its preference and
  // priority flags.
  void attach(Env* environment) override;

  // The checks the constructors make, for builders that validate before they
  // create anything. Both throw std::runtime_error with the constructor's text.
  static void checkInitial(int kind, double lower, double upper, const DataStructures::Value& initial);
  static void checkNoInitial(int kind, double lower, double upper);
  // Half away from zero; saturates beyond the 64-bit range; NaN gives 0.
  static long roundHalfAway(double x) noexcept {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (std::isnan(x)) return 0L;
    const double r = x < 0.0 ? x - 0.49999999999999994 : x + 0.49999999999999994;
    if (r >= limit) return std::numeric_limits<long>::max();
    if (r < -limit) return std::numeric_limits<long>::min();
    return static_cast<long>(r);
  }
  // True when assigning x would store exactly the held value (the same
  // alternative, bit pattern and flag), which changes nothing a parent or a
  // reader can see. A value that is not finite is never passed over: storing
  // it again notifies the parents.
  bool holds(double x) const {
    if (current.undefined == 1) return false;
    if (Dialectic::Variable::isIntegerKind(kind)) {
      const long* held = boost::strict_get<long>(&current.data);
      return held != nullptr && *held == roundHalfAway(x);
    }
    const double* held = boost::strict_get<double>(&current.data);
    return held != nullptr && std::isfinite(x) && std::memcmp(held, &x, sizeof x) == 0;
  }

 private:
  void assign(double x) {
    if (Dialectic::Variable::isIntegerKind(kind))
      assigned.setLong(roundHalfAway(x));
    else
      assigned.setDouble(x);
  }
  void join(Env* environment);
};

// The environment's record of a decision variable: its search domain and its
// wrapper (term in this environment, first scenario copy in the twin).
// Owned through Env::variables.
class OrselVariable : public EnvObject {
 public:
  Dialectic::Variable variable;
  TermWrapper* wrapper;

  OrselVariable(Env* environment, Dialectic::Variable record, TermWrapper* variableWrapper);

  void attach(Env* environment) override;

  VariableTerm* term() const { return static_cast<VariableTerm*>(wrapper->term); }
  void setValue(double x) { term()->setValue(x); }
  void setTwinValue(double x) { static_cast<VariableTerm*>(wrapper->firstScenarioTerm())->setValue(x); }
};

}  // namespace Tarvik_Impl
