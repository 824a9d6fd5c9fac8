// The public handles of the LP and equation-system terms. Each accessor
// builds new term wrappers around the term's own outputs (and their copies
// in the twin), so two calls give different handles with equal values.
#pragma once

#include <vector>

#include "api/handles.h"
#include "api/messages.h"

namespace Tarvik_Impl {
template <class T>
class FunctionWrapper;
class LP;
class LUFact;
}  // namespace Tarvik_Impl

// The accessors of an LP in registration order: the method, its result (one
// term or one per column or row) and the output of the term it reads.
#define TARVIK_LP_OUTPUTS(ROW)                            \
  ROW(get_solution, std::vector<Term>, columnValues)      \
  ROW(get_solution_status, Term, solutionStatus)          \
  ROW(get_dual_status, Term, dualStatus)                  \
  ROW(get_objective, Term, objective)                     \
  ROW(get_row_duals, std::vector<Term>, rowDuals)         \
  ROW(get_column_duals, std::vector<Term>, columnDuals)   \
  ROW(get_row_sums, std::vector<Term>, rowActivities)

namespace Tarvik {

class LP : public Handle<Tarvik_Impl::FunctionWrapper<Tarvik_Impl::LP>, messages::lpKind> {
 public:
  using Handle::Handle;
#define TARVIK_DECLARE_LP_OUTPUT_(name, Result, output) Result name() const;
  TARVIK_LP_OUTPUTS(TARVIK_DECLARE_LP_OUTPUT_)
#undef TARVIK_DECLARE_LP_OUTPUT_
};

class EQSystem : public Handle<Tarvik_Impl::FunctionWrapper<Tarvik_Impl::LUFact>, messages::eqSystemKind> {
 public:
  using Handle::Handle;
  std::vector<std::vector<Term>> get_solutions() const;
  // Raises for an index outside [0, number of right-hand sides).
  std::vector<Term> get_solution(int index) const;
  Term get_solution_status() const;
};

}  // namespace Tarvik
