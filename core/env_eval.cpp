// The environment as the search sees it: setting points and moves, reading
// scores and values. Slots whose behaviour lives with another area forward to
// that area's function.
#include <iostream>
#include <stdexcept>
#include <string>

#include "core/constraints.h"
#include "core/env.h"
#include "core/messages.h"
#include "core/reports.h"
#include "core/scenarios.h"
#include "core/variables.h"

namespace Tarvik_Impl {

using DataStructures::Value;
using Dialectic::Variable;

namespace {

// The variable's own term, or its copy in the twin.
inline VariableTerm* variableSide(const OrselVariable* v, bool twinSide) {
  // The twin's copy is the first scenario term of the wrapper.
  return static_cast<VariableTerm*>(twinSide ? v->wrapper->scenarioTerms[0] : v->wrapper->term);
}

// The term at a position holds the item placed there; twinSide picks the first scenario term, as
// in variableSide.
inline VariableTerm* positionTerm(const Env& env, int group, long position, bool twinSide) {
  const TermWrapper* w = env.permutations.permutationPositions[group][position];
  return static_cast<VariableTerm*>(twinSide ? w->scenarioTerms[0] : w->term);
}

// Indexed by item, not position: its term holds the position where that item sits. Every exchange
// updates this term together with the matching positionTerm.
inline Term* inverseTerm(const Env& env, int group, long item, bool twinSide) {
  const TermWrapper* w = env.permutations.permutationInverses[group][item];
  return twinSide ? w->scenarioTerms[0] : w->term;
}

inline void setInverse(Term* t, long position) { t->setValue(Value(position)); }

// Sets every inverse data term to the position that holds its item. Items
// outside the group (a point that is no permutation) are passed over.
void inversePass(Env& env, bool twinSide) {
  for (std::size_t g = 0; g < env.permutations.permutationPositions.size(); ++g) {
    const long n = static_cast<long>(env.permutations.permutationPositions[g].size());
    for (long k = 0; k < n; ++k) {
      // x is the item at position k, so writing k into x's inverse gives inverse[position[k]] = k.
      // For example, positions {2,0,1} give inverses {1,2,0}. If two positions hold one item, the
      // later position is the one kept.
      const long x = positionTerm(env, static_cast<int>(g), k, twinSide)->current.toLong();
      if (x >= 0 && x < n) setInverse(inverseTerm(env, static_cast<int>(g), x, twinSide), k);
    }
  }
}

// The exchange a move of the second variable records before the first one
// is applied: up to two position and two inverse assignments.
struct RecordedExchange {
  // A group of -1 with both counts 0 means no exchange was recorded, so the replay loops in
  // applyMove do nothing.
  int group = -1;
  int positionCount = 0;
  long positions[2];
  long positionItems[2];
  int itemCount = 0;
  long items[2];
  long itemPositions[2];
};

// Position p of group g := item h as an exchange with the position that holds h.
void applyMove(Env& env, bool twinSide, int i, int j, double vi, double vj) {
  // The pending sets and values tell the first variable's step what the second variable's exchange
  // will change. That exchange is not yet written to terms, so the pending values are the only
  // record of it.
  DataStructures::IndexSet& pendingPositions = *env.permutations.pendingPositions;
  DataStructures::IndexSet& pendingValues = *env.permutations.pendingValues;
  pendingPositions.clear();
  pendingValues.clear();
  RecordedExchange rec;

  if (j >= 0) {
    const OrselVariable* second = env.variables[j];
    const Variable& r = second->variable;
    if (r.kind == Variable::PermutationPosition) {
      rec.group = r.group;
      const long pj = r.position;
      const long old = variableSide(second, twinSide)->current.toLong();
      // vj is truncated to an item. An unchanged value records nothing.
      if (static_cast<double>(old) != vj) {
        const long h = static_cast<long>(vj);
        // For example, with positions {2,0,1}, inverses {1,2,0}, pj = 0 and vj = 1: old = 2, h = 1
        // and holder = inverse[1] = 2. The recorded result is positions {1,0,2} and inverses
        // {1,0,2}.
        const long holder = inverseTerm(env, r.group, h, twinSide)->current.toLong();
        pendingPositions.insert(static_cast<int>(pj));
        pendingPositions.insert(static_cast<int>(holder));
        pendingValues.insert(static_cast<int>(old));
        pendingValues.insert(static_cast<int>(h));
        rec.positions[0] = pj;
        rec.positionItems[0] = h;
        rec.positions[1] = holder;
        rec.positionItems[1] = old;
        rec.positionCount = 2;
        env.permutations.pendingPositionValue[pj] = static_cast<int>(h);
        env.permutations.pendingPositionValue[holder] = static_cast<int>(old);
        rec.items[0] = old;
        rec.itemPositions[0] = holder;
        rec.items[1] = h;
        rec.itemPositions[1] = pj;
        rec.itemCount = 2;
        env.permutations.pendingInverseValue[old] = static_cast<int>(holder);
        env.permutations.pendingInverseValue[h] = static_cast<int>(pj);
      }
    } else if (j != i) {
      variableSide(second, twinSide)->setValue(vj);
    }
  }

  const OrselVariable* first = env.variables[i];
  const Variable& r = first->variable;
  if (r.kind == Variable::PermutationPosition) {
    const int g = r.group;
    const long p = r.position;
    DataStructures::IndexSet& movedPositions = *env.permutations.movedPositions;
    DataStructures::IndexSet& movedValues = *env.permutations.movedValues;
    movedPositions.clear();
    movedValues.clear();
    const bool sameGroup = g == rec.group;
    // If the second exchange touched position p, its pending item is used, so the first step acts
    // on the state after that exchange.
    const long old = sameGroup && pendingPositions.contains(static_cast<int>(p))
                         ? env.permutations.pendingPositionValue[p]
                         : positionTerm(env, g, p, twinSide)->current.toLong();
    if (static_cast<double>(old) != vi) {
      const long h = static_cast<long>(vi);
      const long holder = sameGroup && pendingValues.contains(static_cast<int>(h))
                              ? env.permutations.pendingInverseValue[h]
                              : inverseTerm(env, g, h, twinSide)->current.toLong();
      movedPositions.insert(static_cast<int>(p));
      movedPositions.insert(static_cast<int>(holder));
      movedValues.insert(static_cast<int>(old));
      movedValues.insert(static_cast<int>(h));
      // The holder is written first, then both inverses, then p. Every term read before this line
      // is already known, so no read sees a half-done exchange.
      positionTerm(env, g, holder, twinSide)->setValue(static_cast<double>(old));
      setInverse(inverseTerm(env, g, h, twinSide), p);
      setInverse(inverseTerm(env, g, old, twinSide), holder);
      positionTerm(env, g, p, twinSide)->setValue(static_cast<double>(h));
      // Recorded entries that this exchange did not overwrite are written now. Continuing the
      // example with p = 1 and vi = 2: old = 0 is read from the term, and holder = pending inverse
      // of 2 = 2. Positions 1 and 2 and items 0 and 2 move, then the replay sets position 0 to 1
      // and inverse[1] to 0. The result is positions {1,2,0} and inverses {2,0,1}.
      if (sameGroup) {
        for (int k = 0; k < rec.positionCount; ++k)
          if (!movedPositions.contains(static_cast<int>(rec.positions[k])))
            positionTerm(env, g, rec.positions[k], twinSide)->setValue(static_cast<double>(rec.positionItems[k]));
        for (int k = 0; k < rec.itemCount; ++k)
          if (!movedValues.contains(static_cast<int>(rec.items[k])))
            setInverse(inverseTerm(env, g, rec.items[k], twinSide), rec.itemPositions[k]);
        // The return keeps the loops below from writing recorded entries over this exchange.
        return;
      }
    }
  } else {
    variableSide(first, twinSide)->setValue(vi);
  }

  // This is reached when the groups differ, the first variable is no position, or its item is
  // unchanged. The whole recorded exchange is then written as it stands.
  for (int k = 0; k < rec.positionCount; ++k)
    positionTerm(env, rec.group, rec.positions[k], twinSide)->setValue(static_cast<double>(rec.positionItems[k]));
  for (int k = 0; k < rec.itemCount; ++k)
    setInverse(inverseTerm(env, rec.group, rec.items[k], twinSide), rec.itemPositions[k]);
}

// An item for a permutation position must name one of the group's items.
inline bool itemInGroup(const Env& env, const Variable& r, double item) {
  // A group index outside the environment's groups refuses every item.
  if (r.group < 0 || r.group >= static_cast<int>(env.permutations.permutationPositions.size())) return false;
  const double n = static_cast<double>(env.permutations.permutationPositions[r.group].size());
  return item > -1.0 && item < n;  // truncates into 0 .. n - 1; false for NaN
}

// The value a position takes when set to x (rounded) names an item.
inline bool holdsItem(const Env& env, const Variable& r, double x) {
  // A variable in no known group accepts any value.
  if (r.group < 0 || r.group >= static_cast<int>(env.permutations.permutationPositions.size()))
    return true;  // in no group
  const double n = static_cast<double>(env.permutations.permutationPositions[r.group].size());
  // This rounds, while itemInGroup truncates. With n = 3, values in (-0.5, 2.5) are accepted.
  return x > -0.5 && x < n - 0.5;
}

// Position p of group g takes item h; the position that held h takes p's item.
void exchangeItem(Env& env, bool twinSide, int g, long p, long h) {
  VariableTerm* at = positionTerm(env, g, p, twinSide);
  const long old = at->current.toLong();
  // Placing the item a position already holds changes nothing.
  if (old == h) return;
  const long holder = inverseTerm(env, g, h, twinSide)->current.toLong();
  positionTerm(env, g, holder, twinSide)->setValue(static_cast<double>(old));
  setInverse(inverseTerm(env, g, h, twinSide), p);
  setInverse(inverseTerm(env, g, old, twinSide), holder);
  at->setValue(static_cast<double>(h));
}

// The record of the decision variable whose term this is, installed or frozen.
const OrselVariable* variableRecordOf(const Env& env, const Term* term) {
  // A term that is no VariableTerm has no record. Installed variables are looked up before frozen
  // ones.
  auto* v = dynamic_cast<VariableTerm*>(const_cast<Term*>(term));
  if (v == nullptr) return nullptr;
  const auto installed = env.variableOf.find(v);
  if (installed != env.variableOf.end()) return installed->second;
  const auto frozen = env.choice.frozenVariables.find(v);
  return frozen != env.choice.frozenVariables.end() ? frozen->second : nullptr;
}

}  // namespace

// ---- Permutation positions set from outside ----

int Env::permutationSizeOf(const Term* term) const {
  // Returns 0 for a term with no record, a variable that is no permutation position, or a group
  // index out of range.
  const OrselVariable* v = variableRecordOf(*this, term);
  if (v == nullptr || v->variable.kind != Variable::PermutationPosition) return 0;
  const int g = v->variable.group;
  if (g < 0 || g >= static_cast<int>(permutations.permutationPositions.size())) return 0;
  return static_cast<int>(permutations.permutationPositions[static_cast<std::size_t>(g)].size());
}

void Env::placeItem(const Term* term, long item) {
  const Variable& r = variableRecordOf(*this, term)->variable;
  upToDate = false;
  // The twin side is exchanged first. Each side reads its own inverse terms, so the two sides do
  // not mix.
  if (twin) exchangeItem(*this, true, r.group, r.position, item);
  exchangeItem(*this, false, r.group, r.position, item);
}

// ---- Points and moves ----

void Env::setPoint(const double* point, bool full) {
  // Every position is checked before the first term is set, so a refused point leaves the
  // environment as it was.
  const std::size_t n = variables.size();
  // A position that held no item of its group would break later exchanges:
  // such a point is refused before anything changes.
  if (!permutations.permutationPositions.empty())
    for (std::size_t i = 0; i < n; ++i) {
      const Variable& r = variables[i]->variable;
      if (r.kind == Variable::PermutationPosition && !holdsItem(*this, r, point[i]))
        throw std::out_of_range("evaluate: a permutation position outside its group");
    }
  upToDate = false;
  // With a twin, every variable is written on the twin side and the inverses are rebuilt from the
  // positions.
  if (twin) {
    forgetVariableReads();
    for (std::size_t i = 0; i < n; ++i) variableSide(variables[i], true)->setValue(point[i]);
    inversePass(*this, true);
  }
  // With a twin and a full evaluation, the plain side keeps its old values.
  if (!twin || !full) {
    // variableTerms runs parallel to variables.
    VariableTerm* const* terms = variableTerms.data();
    // Only variables whose value actually changes are noted, so the next variableValues call
    // re-reads just those.
    if (variableReads.current) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!terms[i]->holds(point[i])) variableReads.note(static_cast<int>(i));
        terms[i]->setValue(point[i]);
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) terms[i]->setValue(point[i]);
    }
    // The inverses are rebuilt only after every position is set, since the pass reads all of them.
    inversePass(*this, false);
  }
}

double Env::evaluate(const double* point, bool full, bool check, bool includeMain) {
  setPoint(point, full);
  const double s = evaluateScore(full, check, includeMain);
  // An undefined weighted penalty, read on the twin's first scenario term or the plain term, marks
  // the status malformed. The call then returns 3.0 in place of the score.
  if (check && penalty.weightedPenalty != nullptr) {
    const Term* weighted = twin ? penalty.weightedPenalty->firstScenarioTerm() : penalty.weightedPenalty->term;
    if (weighted->current.undefined == 1) {
      status = Tarvik::malformed;
      return 3.0;
    }
  }
  return s;
}

void Env::setVariable(int i, double value) {
  if (i < 0 || i >= static_cast<int>(variables.size()))
    throw std::out_of_range("setVariable: no decision variable " + std::to_string(i));
  const Variable& r = variables[i]->variable;
  if (r.kind == Variable::PermutationPosition && !holdsItem(*this, r, value))
    throw std::out_of_range("setVariable: a permutation position outside its group");
  upToDate = false;
  variableReads.note(i);
  // Only this variable's terms change here. No exchange is made and no inverse is touched.
  if (twin) variableSide(variables[i], true)->setValue(value);
  variables[i]->term()->setValue(value);
}

double Env::evaluateChange(int i, int j, bool full, bool check, bool includeMain, double vi, double vj) {
  // Everything is checked before the first value changes, so a refused move
  // leaves the environment as it was.
  const int count = static_cast<int>(variables.size());
  // A negative j means no second variable. The message names i when i is out of range, otherwise
  // j.
  if (i < 0 || i >= count || j >= count)
    throw std::out_of_range("evaluateChange: no decision variable " + std::to_string(i < 0 || i >= count ? i : j));
  const Variable& ri = variables[i]->variable;
  if (ri.kind == Variable::PermutationPosition && !itemInGroup(*this, ri, vi))
    throw std::out_of_range("evaluateChange: item outside the permutation");
  if (j >= 0) {
    const Variable& rj = variables[j]->variable;
    if (rj.kind == Variable::PermutationPosition && !itemInGroup(*this, rj, vj))
      throw std::out_of_range("evaluateChange: item outside the permutation");
  }
  const auto& pending = permutations.pendingPositions;
  // The pending sets are built by prepare when they are absent or smaller than the largest
  // permutation.
  if (__builtin_expect(!pending || pending->capacity() < permutations.maxPermutationSize, 0)) prepare();

  upToDate = false;
  // An exchange moves other positions too: the next read reads them all.
  if (ri.kind == Variable::PermutationPosition ||
      (j >= 0 && variables[j]->variable.kind == Variable::PermutationPosition))
    forgetVariableReads();
  variableReads.note(i);
  if (j >= 0) variableReads.note(j);
  if (twin) {
    applyMove(*this, true, i, j, vi, vj);
    // A full evaluation on the twin returns without touching the plain side.
    if (full) return evaluateScore(true, check, includeMain);
    // The twin already holds the move; carrying its values over applies it here.
    copyTwinValues();
  } else {
    applyMove(*this, false, i, j, vi, vj);
  }
  return evaluateScore(full, check, includeMain);
}

void Env::copyTwinValues() {
  // Without a twin there is nothing to copy.
  if (!twin) return;
  // Every variable is rewritten, so the next variableValues read reads them all.
  forgetVariableReads();
  for (OrselVariable* v : variables) v->term()->setValue(variableSide(v, true)->current.toDouble());
  for (const auto& group : permutations.permutationInverses)
    for (const TermWrapper* w : group) w->term->setValue(Value(w->firstScenarioTerm()->current.toLong()));
}

// ---- Reading ----

int Env::constraintCount() { return static_cast<int>(posted.constraints.size()); }

// With a twin, the twin's evaluations are added to the environment's own.
std::int64_t Env::evaluationCount() { return search.evaluations + (twin ? twin->search.evaluations : 0); }

double Env::objectiveValue(bool full) {
  if (search.objective == nullptr || search.objective->term == nullptr)
    throw std::logic_error("objectiveValue: no objective installed");
  // The twin's first scenario term is read when the evaluation is full or the window already
  // covers every scenario.
  if (twin && (full || scenarios.windowSize >= scenarios.scenarioCount))
    return search.objective->firstScenarioTerm()->current.toDouble();
  const Value& v = search.objective->term->current;
  // undefinedScore throws, so an undefined objective never returns a value.
  if (v.undefined == 1) {
    status = Tarvik::malformed;
    undefinedScore("S1");
  }
  return v.toDouble();
}

namespace {

// Variable i's value; an undefined one is reported and clears `defined`.
inline double readVariable(const Env& env, int i, bool& defined) {
  // An undefined value is reported on standard error but still converted and returned.
  const Value& v = env.variables[i]->term()->current;
  if (v.undefined == 1) {
    std::cerr << messages::undefinedVariable;
    defined = false;
  }
  return v.toDouble();
}

}  // namespace

double Env::variableValue(int i) {
  if (i < 0 || i >= static_cast<int>(variables.size()))
    throw std::out_of_range("variableValue: no decision variable " + std::to_string(i));
  bool defined = true;
  return readVariable(*this, i, defined);
}

const double* Env::variableValues(bool& sinceLast) {
  const int n = static_cast<int>(variables.size());
  VariableReads& reads = variableReads;
  // Reading only changes needs no twin, a previous read that left the reads current, and a buffer
  // of the right size. For example, with 5 variables and 2 changed since, only those 2 are read.
  sinceLast = reads.current && !twin && reads.values.size() == variables.size();
  bool defined = true;
  double* values = reads.values.data();
  if (sinceLast) {
    for (const int i : reads.changed) values[i] = readVariable(*this, i, defined);
  } else {
    reads.values.resize(variables.size());
    values = reads.values.data();
    // The change set is rebuilt only when its capacity no longer matches the variable count.
    if (reads.changed.capacity() != n) reads.changed = DataStructures::IndexSet(n);
    for (int i = 0; i < n; ++i) values[i] = readVariable(*this, i, defined);
  }
  // The change set is emptied, so later notes count from this read.
  reads.changed.clear();
  // An undefined variable is reported at every read, so the next read is whole.
  reads.current = defined && !twin;
  return values;
}

bool Env::isMaximization() { return !search.minimize; }

bool Env::inFeasibilityPhase() { return search.feasibilityPhase; }

bool Env::isObjectiveInPenalty() { return penalty.objectiveInPenalty; }

bool Env::isStochastic() { return twin != nullptr; }

// ---- Slots of other areas ----

void Env::resampleScenarios() { resampleWindow(*this); }
bool Env::safeEvalcheck() { return Tarvik_Impl::safeEvalcheck(*this); }
void Env::printReport(const std::vector<double>& values) { Tarvik_Impl::printReport(*this, values); }
std::vector<double> Env::reportValues() { return Tarvik_Impl::reportValues(*this); }
double Env::constraintViolation(bool full) { return Tarvik_Impl::constraintViolation(*this, full); }
double Env::exactViolation(const double* point) {
  // Neither the flag nor the count outlives the call, however it ends.
  struct Scope {
    Env& env;
    // These members are initialised in declaration order, after env. env must stay the first
    // member, or kept and the counts would read an unset reference.
    const bool kept = env.forceNotify;
    const std::int64_t main = env.search.evaluations;
    const std::int64_t twinCount = env.twin ? env.twin->search.evaluations : 0;
    explicit Scope(Env& e) : env(e) {}
    ~Scope() {
      set(kept);
      env.search.evaluations = main;
      if (env.twin) env.twin->search.evaluations = twinCount;
    }
    void set(bool on) {
      env.forceNotify = on;
      if (env.twin) env.twin->forceNotify = on;
    }
  } scope(*this);
  // The point is set as usual; what that leaves unsaid, and what was left
  // unsaid before, is then passed on.
  setPoint(point, false);
  passOnHeldBack();
  // forceNotify is switched on for both sides only after the point is set, just before the
  // evaluation.
  scope.set(true);
  // With full false, the window choice is not used, and neither the check nor the main score is
  // asked for.
  evaluateScore(false, false, false);
  return constraintViolation(false);
}

double Env::evaluatePenalty(const double* point, bool check) {
  // The point is set elsewhere, so the next read of the variables is whole.
  forgetVariableReads();
  return Tarvik_Impl::evaluatePenalty(*this, point, check);
}
void Env::updateConstraintWeights() { Tarvik_Impl::updateConstraintWeights(*this); }
void Env::applyConstraintWeights() { Tarvik_Impl::applyConstraintWeights(*this); }
void Env::addObjectiveToPenalty() { Tarvik_Impl::addObjectiveToPenalty(*this); }
bool Env::buildWeightedPenalty() { return Tarvik_Impl::buildWeightedPenalty(*this); }
void Env::halveConstraintWeights() { Tarvik_Impl::halveConstraintWeights(*this); }
void Env::resetConstraintWeights() { Tarvik_Impl::resetConstraintWeights(*this); }

}  // namespace Tarvik_Impl
