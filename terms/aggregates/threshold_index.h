// Relative frequencies of a stochastic term against a deterministic
// threshold: the share of scenarios whose value lies at or above (+1), at or
// below (-1) or at (0) the threshold. Over all scenarios the environment
// recomputes it from the term's store; in the twin a ThresholdIndex counts
// the active window's copies incrementally.
#pragma once

#include <vector>

#include "core/scenarios.h"
#include "core/term.h"
#include "core/term_wrapper.h"
#include "core/value.h"

namespace Tarvik_Impl {

class Env;

// Whether v lies on the `direction` side of t: with a real involved, within
// 1e-7 on the wrong side still counts for +1 and -1; direction 0 asks for a
// difference below 1e-8.
bool meetsThreshold(const DataStructures::Value& v, const DataStructures::Value& t, int direction);

// Operand 0 is the threshold, the others the scenario copies. The value is
// the count of active copies that meet the threshold divided by the number
// of active copies (a double), or the integer 0 when none is active. A
// change of the threshold, its dropping or re-admission, or a change of more
// than a third of the operands recounts; otherwise only the changed copies
// are looked at.
class ThresholdIndex : public Collection {
 public:
  // Count change of copies dropped or re-admitted since the last update.
  long pending = 0;
  bool thresholdChanged = true;
  int direction;
  long count = 0;
  DataStructures::Value frequency;

  ThresholdIndex(Env* environment, std::vector<Term*> operandList, int relation);

  void childChanged(int position) override;
  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;
  void deactivate(int position) override;
  void activate(int position) override;

 private:
  // Per position, whether the copy is in the count (meaningful while active):
  // a second change before the next update overwrites the copy's previous
  // value, so the count never relies on it.
  std::vector<char> counted;

  bool meets(int position) const { return meetsThreshold(operands[position]->current, operands[0]->current, direction); }
  void fullPass();
  void finish(bool notify);
};

// The share of the store's values that meet the threshold: count / n, an
// integer when the division is exact. Undefined flags are ignored.
DataStructures::Value scenarioFrequency(const DataStructures::Value& threshold, const StochasticStore& store,
                                        int direction);

// The relative frequency of a stochastic term of env against a deterministic
// threshold, as a data term one aggregation level above both, with a
// ThresholdIndex over the twin copies. Refused before anything is built.
TermWrapper* relativeFrequency(Env& env, TermWrapper* threshold, TermWrapper* term, int direction);
// The same against a number, which becomes a constant term of env only once
// the term and the direction have passed the checks.
TermWrapper* relativeFrequency(Env& env, const DataStructures::Value& threshold, TermWrapper* term, int direction);

}  // namespace Tarvik_Impl
