// Leaves of the term graph that hold data. They live in Env::dataTerms, are
// never queued for evaluation, and reach their parents through notifyChange.
#pragma once

#include "core/term.h"

namespace Tarvik_Impl {

class TermWrapper;

// Leaf terms (data and decision variables).
class BaseTerm : public Term {
 public:
  explicit BaseTerm(const DataStructures::Value& initial) : Term(initial) {}
};

// A constant: level 0, aggregation level 0.
class ConstantData : public BaseTerm {
 public:
  ConstantData(Env* environment, const DataStructures::Value& value);
  // A null environment is ignored; otherwise the leaf joins its data terms.
  void attach(Env* environment) override;
};

// Data set from outside the graph: outputs of function objects, targets of
// scores, scenario values, copies between aggregation levels.
class MutableData : public BaseTerm {
 public:
  // While set, setValue ignores new values.
  bool frozen = false;
  // The function object that publishes the leaf as an output (null for
  // other data): unfreezing the leaf re-evaluates it. Not owned.
  Composite* owner = nullptr;

  // An output of `publisher`: one level above it, at its aggregation level.
  MutableData(Composite& publisher, const DataStructures::Value& value);
  // Function objects pass their own level + 1, so that the output is
  // evaluated after the function that sets it.
  MutableData(Env* environment, int level, int aggregationLevel, const DataStructures::Value& value);
  // Level 0.
  MutableData(Env* environment, int aggregationLevel, const DataStructures::Value& value);

  void setValue(const DataStructures::Value& v) override;
  void attach(Env* environment) override;
};

// Designates a term wrapper. Its value is only a change signal: it flips
// between 0 and 1 whenever the reference is pointed at another wrapper.
class ReferenceTerm : public BaseTerm {
 public:
  TermWrapper* target;

  // The level becomes level + 1.
  ReferenceTerm(Env* environment, int level, int aggregationLevel, TermWrapper* wrapper);

  // Points the reference at wrapper; a different wrapper (or forceNotify)
  // flips the value in its own representation and notifies the parents.
  void toggleChangeFlag(TermWrapper* wrapper);
  void attach(Env* environment) override;
};

}  // namespace Tarvik_Impl
