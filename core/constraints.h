// Constraints and objectives as score terms of the graph: a violation term per
// relation (integer 0 while it holds, above 3 when violated) and an objective
// score against a target data term that the optimise entries move.
#pragma once

#include <string>
#include <vector>

#include "core/data_terms.h"
#include "core/value.h"

namespace Tarvik_Impl {

class Env;

// The posted constraints of an environment.
struct PostedConstraints {
  // Wrappers of the posted violation terms, and their names (parallel).
  std::vector<TermWrapper*> constraints;
  std::vector<std::string> constraintNames;
};

// Adaptive constraint weighting (built by buildWeightedPenalty): per
// constraint a weight, its data term, and the weighted violation.
struct PenaltyWeights {
  std::vector<double> constraintWeights;
  double weightTotal = 0.0;
  std::vector<TermWrapper*> weightTerms;
  std::vector<TermWrapper*> penaltyTerms;
  TermWrapper* weightedPenalty = nullptr;
  double weightGrowthFactor = 1.03;
  bool objectiveInPenalty = false;
};

enum RelationCode : int {
  RelationLeq = 0,
  RelationEq = 1,
  RelationGeq = 2,
  RelationNeq = 3,
  RelationLt = 4,
  RelationGt = 5,
};

enum ObjectiveCode : int {
  ObjectiveMinimize = 6,
  ObjectiveMaximize = 7,
};

// How far a strict relation lowers its other side.
inline constexpr double strictShift = 3e-7;

struct RelationRecord {
  Env* env = nullptr;
  // For lt the right term, for gt the left term, becomes the shifted difference.
  Term* left = nullptr;
  Term* right = nullptr;
  int code = 0;
  DataStructures::Value value{0L};
  Term* violation = nullptr;
};

// Builds the violation term of `code` over (lhs, rhs) in env. A code outside
// 0..5 throws internal error 1100 before anything is built.
void buildRelation(RelationRecord& record, Env* env, Term* lhs, Term* rhs, int code);

struct ObjectiveRecord {
  Env* env = nullptr;
  Term* objective = nullptr;
  MutableData* target = nullptr;
  int code = ObjectiveMinimize;
  DataStructures::Value targetValue{0L};
  Term* score = nullptr;
};

// Builds a new target data term holding `target` and the objective score:
// Binary 19 (objective, target) to minimise, (target, objective) to maximise.
void buildObjectiveScore(ObjectiveRecord& record, Env* env, Term* objective, const DataStructures::Value& target,
                         int code);

// The violation sum (the window's copy when full or the window covers every
// scenario); 0 without one and below 0.0009999.
double constraintViolation(const Env& env, bool full);

}  // namespace Tarvik_Impl
