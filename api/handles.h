// The public handle classes of the modelling API. Method names are the Python
// names; the Python binding registers them one to one.
//
// Handles own nothing: the environment owns every object a handle designates
// and frees them all at once when it ends. Copying a handle copies a pointer.
//
// Liveness. Every handle carries, next to its one pointer, the id of the
// environment that owns the object (Tarvik_Impl::Env::id; ids are never
// reused within a process). A process-wide registry holds the ids of the
// environments that have been made through Tarvik::Env and not ended yet.
// Before a method touches the object behind a handle it looks the handle's id
// up there (one hash lookup under a mutex); a handle whose environment has
// ended, and the empty handle (a Term made by Term()), raise
// std::runtime_error instead of reaching freed or null memory. The pointer is
// read only after the check has passed, so a stale handle is never
// dereferenced. Env::end takes the id out of the registry before it destroys
// the environment, so every copy of every handle of that environment fails
// the check from then on. Every handle on an object of an environment is a
// Handle below: a pointer to its wrapper plus the id.
#pragma once

#include <string>
#include <vector>

#include "api/aggregates.h"
#include "api/constraints.h"
#include "api/functions.h"
#include "api/messages.h"
#include "api/operand_forms.h"
#include "api/operators.h"
#include "api/stochastic.h"
#include "api/tensors.h"
#include "api/orderings.h"
#include "api/user_terms.h"
#include "core/codes.h"
#include "core/value.h"

namespace Tarvik_Impl {
class Env;
class EnvObject;
class TermWrapper;
class TensorWrapper;
class CanvasWrapper;
class SortingFunction;
template <class T>
class FunctionWrapper;
using SortingWrapper = FunctionWrapper<SortingFunction>;
}  // namespace Tarvik_Impl

namespace Tarvik {

class Env;
class Term;
class Constraint;
class Tensor;
class Canvas;
class Permutation;
class Partition;
class ConvexCombination;
class SwitchCondition;
class IntervalCondition;
class Sorting;
class LP;
class EQSystem;
struct Operand;

// The registry of live environments.
namespace liveness {
void enter(int environmentId, Tarvik_Impl::Env* environment);
void leave(int environmentId);
bool isLive(int environmentId) noexcept;
// The live environment of the id, null when it has ended (or never was).
Tarvik_Impl::Env* environment(int environmentId) noexcept;

// The id of the environment that owns a live object (0 for none).
int environmentIdOf(const Tarvik_Impl::EnvObject* object) noexcept;
// Raises for the empty handle and for a handle whose environment has ended.
void requireLive(bool present, int environmentId, const char* kind, const char* where);
// A live wrapper that holds nothing to work on: a term wrapper without its
// term. Other wrappers always hold their object.
bool holdsNothing(const Tarvik_Impl::TermWrapper* wrapper) noexcept;
template <typename Wrapper>
constexpr bool holdsNothing(const Wrapper*) noexcept {
  return false;
}
}  // namespace liveness

// A handle on an object of an environment: the object's wrapper and the
// environment's id. `Kind` names the handle in messages. The empty handle
// designates nothing. A handle class for another kind of object derives
// from it with its wrapper type and its kind's name (messages.h) and
// inherits the constructor; it adds only its own methods.
template <typename Wrapper, const char* Kind>
class Handle {
 public:
  Handle() noexcept = default;
  // A handle on a wrapper that is alive now; it takes the wrapper's environment id.
  explicit Handle(Wrapper* wrapper) noexcept : wrapper_(wrapper), environmentId_(liveness::environmentIdOf(wrapper)) {}

  bool empty() const noexcept { return wrapper_ == nullptr; }
  int environmentId() const noexcept { return environmentId_; }
  // The wrapper, after the liveness check; raises for the empty handle, for
  // a wrapper that holds nothing and for a handle whose environment has
  // ended. `where` names the operation in the message.
  Wrapper* wrapper(const char* where = Kind) const {
    liveness::requireLive(wrapper_ != nullptr, environmentId_, Kind, where);
    if (liveness::holdsNothing(wrapper_)) messages::failIn(where, messages::handleIsEmpty(Kind));
    return wrapper_;
  }

 private:
  Wrapper* wrapper_ = nullptr;
  int environmentId_ = 0;
};

// A handle on a term of an environment.
class Term : public Handle<Tarvik_Impl::TermWrapper, messages::termKind> {
 public:
  using Handle::Handle;
  Term() noexcept = default;
  // A constant term of the environment holding the value.
  Term(const Env& env, const DataStructures::Value& value);

  // ---- Queries and unary members ----
  double get_value() const;
  std::vector<double> get_values() const;
  bool status_ok() const;
  bool is_deterministic() const;
  Term not_() const;
  Term operator-() const;
};

// A handle on a constraint: the wrapper of its violation term.
class Constraint : public Handle<Tarvik_Impl::TermWrapper, messages::constraintKind> {
 public:
  using Handle::Handle;
};

// A handle on a sorting. Every accessor makes new term wrappers around the
// sorting's outputs; an index outside the list raises.
class Sorting : public Handle<Tarvik_Impl::SortingWrapper, messages::sortingKind> {
 public:
  using Handle::Handle;
  // The values by rank.
  std::vector<Term> get() const;
  Term get(int index) const;
  // The list position of each rank.
  std::vector<Term> get_permutation() const;
  Term get_original_position(int index) const;
  // The rank of each list position.
  std::vector<Term> get_permutation_inverse() const;
  Term get_position(int index) const;
};

// A handle on an environment. The environment lives until end() is called on
// a handle on it (or the process ends); dropping handles frees nothing.
class Env {
 public:
  explicit Env(bool stochastic = false);
  // A process of a coordinated run; the twin keeps processID -1 and runID 0.
  Env(int processID, int runID, bool stochastic = false);

  bool empty() const noexcept { return impl_ == nullptr; }
  int environmentId() const noexcept { return environmentId_; }
  // The environment, after the liveness check (raises once it has ended).
  Tarvik_Impl::Env& impl(const char* where = "Env") const;
  // The handle's wrapper, after checking that the handle is alive, not empty
  // and of this environment; for a list, every wrapper, checked in order.
  // A family with a text of its own for a handle of another environment
  // gives it as `foreign`.
  template <typename Wrapper, const char* Kind>
  Wrapper* own(const Handle<Wrapper, Kind>& handle, const char* where, const char* foreign = nullptr) const {
    Wrapper* wrapper = handle.wrapper(where);
    if (handle.environmentId() != environmentId_) {
      if (foreign != nullptr) messages::fail(foreign);
      messages::failIn(where, messages::handleOfAnotherEnvironment(Kind));
    }
    return wrapper;
  }
  template <typename H>
  auto own(const std::vector<H>& handles, const char* where, const char* foreign = nullptr) const {
    std::vector<decltype(own(handles.front(), where))> wrappers;
    wrappers.reserve(handles.size());
    for (const H& handle : handles) wrappers.push_back(own(handle, where, foreign));
    return wrappers;
  }

  // ---- Lifecycle and small methods ----
  std::string version() const;
  // Destroys the environment with everything it owns and empties the handle;
  // on an empty handle, or a copy of one whose environment has ended, it only
  // empties the handle.
  void end();
  int get_number_variables() const;
  int get_number_constraints() const;
  StatusType get_status() const;
  void freeze_term(const Term& term);
  void freeze_terms(const std::vector<Term>& terms);
  void unfreeze_term(const Term& term);
  void unfreeze_terms(const std::vector<Term>& terms);

  // ---- Decision variables ----
  Term continuous(double low, double high);
  Term continuous(double low, double high, double init);
  Term ordinal(double low, double high);
  Term ordinal(double low, double high, double init);
  Term categorical(double low, double high);
  Term categorical(double low, double high, const std::vector<long>& allowed, double init);
  Term categorical(double low, double high, const std::vector<long>& allowed);
  Term categorical(double low, double high, double init);

  // ---- Constraints: for each relation (constraints.h) the Constraint
  // builder (leq, ...) and the posting method (enforce_leq, ...), in the
  // nine operand forms ----
#define TARVIK_DECLARE_COMPARISON_(Left, Right, method) Constraint method(Left a, Right b);
#define TARVIK_DECLARE_POSTING_(Left, Right, method) void method(Left term_a, Right term_b, std::string name = "");
#define TARVIK_DECLARE_RELATION_(comparison, posting, code) \
  TARVIK_OPERAND_FORMS(TARVIK_DECLARE_COMPARISON_, comparison)   \
  TARVIK_OPERAND_FORMS(TARVIK_DECLARE_POSTING_, posting)
  TARVIK_RELATIONS(TARVIK_DECLARE_RELATION_)
#undef TARVIK_DECLARE_RELATION_
#undef TARVIK_DECLARE_POSTING_
#undef TARVIK_DECLARE_COMPARISON_
  Constraint and_(std::vector<Constraint> constraints);
  Constraint or_(std::vector<Constraint> constraints);
  void enforce(Constraint constraint, std::string name = "");
  void unenforce(Constraint constraint);
  Term infeasbility();
  Term fulfills_all_constraints_posted_so_far();

  // ---- Mathematical functions (functions.h) and if-then-else ----
#define TARVIK_DECLARE_UNARY_FUNCTION_(name, code) Term name(const Term& term);
#define TARVIK_DECLARE_BINARY_FORM_(Left, Right, name) Term name(Left a, Right b);
#define TARVIK_DECLARE_BINARY_FUNCTION_(name, code, FORMS, first, second) FORMS(TARVIK_DECLARE_BINARY_FORM_, name)
#define TARVIK_DECLARE_IF_FORM_(Then, Otherwise, unused) \
  Term if_(const Term& condition, Then then, Otherwise otherwise);
  TARVIK_UNARY_FUNCTIONS(TARVIK_DECLARE_UNARY_FUNCTION_)
  TARVIK_BINARY_FUNCTIONS(TARVIK_DECLARE_BINARY_FUNCTION_)
  TARVIK_IF_FORMS(TARVIK_DECLARE_IF_FORM_, ~)
#undef TARVIK_DECLARE_IF_FORM_
#undef TARVIK_DECLARE_BINARY_FUNCTION_
#undef TARVIK_DECLARE_BINARY_FORM_
#undef TARVIK_DECLARE_UNARY_FUNCTION_

  // ---- Aggregates over lists of terms (aggregates.h) ----
  // The aggregate of the code (a Tarvik::AggregatorType) over the terms, in
  // list order; every method of the table passes its own code.
  Term aggregate(int code, const std::vector<Term>& terms);
#define TARVIK_DECLARE_CONDITIONAL_(parameters, arguments, doc, conditional) \
  Term conditional(const std::vector<Term>& terms, TARVIK_UNWRAP_ parameters);
#define TARVIK_DECLARE_AGGREGATE_(name, code, phrase, conditional) \
  Term name(const std::vector<Term>& terms);                        \
  TARVIK_CONDITIONAL_FORMS(TARVIK_DECLARE_CONDITIONAL_, conditional)
  TARVIK_AGGREGATES(TARVIK_DECLARE_AGGREGATE_)
#undef TARVIK_DECLARE_AGGREGATE_
  // The conditional aggregate of the code, one overload per conditional form;
  // every argument is checked before anything is built. An empty term list
  // gives the code's constant, silently.
#define TARVIK_DECLARE_CONDITIONAL_ROUTINE_(parameters, arguments, doc, unused) \
  Term aggregate_if(int code, const std::vector<Term>& terms, TARVIK_UNWRAP_ parameters);
  TARVIK_CONDITIONAL_FORMS(TARVIK_DECLARE_CONDITIONAL_ROUTINE_, ~)
#undef TARVIK_DECLARE_CONDITIONAL_ROUTINE_
#undef TARVIK_DECLARE_CONDITIONAL_
  // ---- Partitions, packings, switch and interval conditions, bool (conditions.h) ----
  Partition partition(int numberOfPartitions, int numberOfItems, const std::vector<int>& init);
  Partition partition(int numberOfPartitions, int numberOfItems);
  // numberOfSets + 1 parts: the last one holds the items left out.
  Partition packing(int numberOfSets, int numberOfItems, const std::vector<int>& init);
  Partition packing(int numberOfSets, int numberOfItems);
  SwitchCondition switch_condition(const Term& condition, const std::vector<Term>& matches);
  // The matches are the integers 0, ..., match_index - 1.
  SwitchCondition switch_condition(const Term& condition, int match_index);
  IntervalCondition interval_condition(const Term& term);
  Term bool_(const Partition& partition, int item, int index);
  Term bool_(const SwitchCondition& switchCondition, int index);
  Term bool_(const IntervalCondition& intervalCondition, double low, double high);
  // ---- LP and equation-system terms (lp.h); an empty condition is none ----
  LP lp(const std::vector<Term>& objective, const std::vector<Term>& varBounds, const std::vector<Term>& rowBounds,
        const std::vector<std::vector<Term>>& matrix, bool maximize, const Term& condition);
  LP lp(const std::vector<Term>& objective, const std::vector<Term>& varBounds, const std::vector<Term>& rowBounds,
        const std::vector<std::vector<Term>>& matrix, bool maximize);
  EQSystem equation_system(const std::vector<std::vector<Term>>& matrix, const std::vector<std::vector<Term>>& rhs,
                           const Term& condition);
  EQSystem equation_system(const std::vector<std::vector<Term>>& matrix, const std::vector<std::vector<Term>>& rhs);
  EQSystem equation_system(const std::vector<Term>& nonzeros, const std::vector<int>& rows,
                           const std::vector<int>& columns, const std::vector<std::vector<Term>>& rhs,
                           const Term& condition);
  EQSystem equation_system(const std::vector<Term>& nonzeros, const std::vector<int>& rows,
                           const std::vector<int>& columns, const std::vector<std::vector<Term>>& rhs);
  // ---- Sortings; order statistics (orderings.h) and CVaR: [value, position] ----
  Sorting int_sorting(const std::vector<Term>& terms);
  Sorting float_sorting(const std::vector<Term>& terms);
  Sorting partial_sorting(const std::vector<Term>& terms, int topNumber, bool maximize);
#define TARVIK_DECLARE_ORDER_STATISTIC_FORM_(Index, name) \
  std::vector<Term> name(Index index, const std::vector<Term>& terms);
#define TARVIK_DECLARE_ORDER_STATISTIC_(name, largest) \
  TARVIK_ORDER_INDEX_FORMS(TARVIK_DECLARE_ORDER_STATISTIC_FORM_, name)
  TARVIK_ORDER_STATISTICS(TARVIK_DECLARE_ORDER_STATISTIC_)
#undef TARVIK_DECLARE_ORDER_STATISTIC_
#undef TARVIK_DECLARE_ORDER_STATISTIC_FORM_
  std::vector<Term> cvar(const std::vector<Term>& terms, const Term& percent, bool maximize);

  // ---- Search settings, parameters, solution files, reports ----
  void seed(int seed);
  void clean_solution(int maxIter = 10);
  void prune_seeds();
  void do_not_prune_seeds();
  // Stored only; the coordinated search reads them.
  void set_parallel_coordination_parameters(double coordinationInterval, double initialCoordinationAfter);
  long get_number_evaluations() const;
  void set_default_parameters(const std::vector<double>& probabilities);
  void set_local_improvement_size(double probability);
  void set_global_improvement_size(double probability);
  // Also the operation of the Python name set_restart_size.
  void set_exploration_size(double exploration, double restart);
  void set_restart_likelihood(double probability);
  std::vector<double> get_parameters() const;
  void set_parameters(const char* path);
  void set_parameters(const std::vector<double>& values);
  void set_report(double interval, const std::vector<Term>& terms = {}, const std::vector<std::string>& names = {});
  void initialize_solution(const char* path);
  void write_solution(const char* path) const;

  // ---- Distributions and stochastic settings (stochastic.h) ----
  // Scenario count n (at least 1) and window from the speed factor x; only
  // before any stochastic data exists.
  void set_stochastic_parameters(int n, double x);
  Term discrete_uniform(long low, long high);
  Term continuous_uniform(double low, double high);
  Term continuous_exponential(double lambda, double low, double high);
  Term discrete_exponential(double lambda, double low, double high);
  Term bernoulli(double p);
  Term binomial(double p, long trials);
#define TARVIK_DECLARE_CATEGORICAL_FORM_(Weights, Values, unused) \
  Term categorical_distribution(Weights weights, Values values);
  TARVIK_CATEGORICAL_FORMS(TARVIK_DECLARE_CATEGORICAL_FORM_, ~)
#undef TARVIK_DECLARE_CATEGORICAL_FORM_
  Term poisson(double mean, double upper);
  Term normal(double mean, double stdev);
  Term normal(double mean, double stdev, double low, double high);
  Term gamma(double shape, double scale, double upper);
  Term chi2(double dof);
  Term triangular(double a, double b, double mode);
  // ---- Scenario aggregates (stochastic.h) ----
#define TARVIK_DECLARE_SCENARIO_AGGREGATE_(name, code, doc) Term name(const Term& target);
  TARVIK_SCENARIO_AGGREGATES(TARVIK_DECLARE_SCENARIO_AGGREGATE_)
#undef TARVIK_DECLARE_SCENARIO_AGGREGATE_
#define TARVIK_DECLARE_RANKED_AGGREGATE_(name, builder, doc) Term name(const Term& target, double ratio, bool largest);
  TARVIK_SCENARIO_RANKED(TARVIK_DECLARE_RANKED_AGGREGATE_)
#undef TARVIK_DECLARE_RANKED_AGGREGATE_
#define TARVIK_DECLARE_FREQUENCY_FORM_(Threshold, name) Term name(const Term& target, Threshold threshold);
#define TARVIK_DECLARE_FREQUENCY_(name, direction, doc) TARVIK_THRESHOLD_FORMS(TARVIK_DECLARE_FREQUENCY_FORM_, name)
  TARVIK_RELATIVE_FREQUENCIES(TARVIK_DECLARE_FREQUENCY_)
#undef TARVIK_DECLARE_FREQUENCY_
#undef TARVIK_DECLARE_FREQUENCY_FORM_
  // ---- Structures (structures.h) ----
  // Precedences: entry i lists the items that must come after item i.
  Permutation permutation(int numberOfPositions, double transitionLevel = 0.7);
  Permutation permutation(const std::vector<int>& init, double transitionLevel = 0.7);
  Permutation permutation(int numberOfPositions, const std::vector<std::vector<int>>& precedences,
                          double transitionLevel = 0.7);
  Permutation permutation(const std::vector<int>& init, const std::vector<std::vector<int>>& precedences,
                          double transitionLevel = 0.7);
  // ---- Tensors, canvases, data conversion, element access (tensors.h) ----
  TARVIK_TENSOR_ENV_MEMBERS
  ConvexCombination convex_combination(int size);
  ConvexCombination convex_combination(const std::vector<double>& init);
  ConvexCombination split_total(int size, long total);
  ConvexCombination split_total(const std::vector<long>& init, long total);
  // ---- Variable preferences and categorical removals (preferences.cpp) ----
  // Recorded only; the search reads them. A removal drops its value from the
  // variable's domain at every new best point at which the condition is false.
  void remove_categorical(const std::vector<Term>& conditions, const std::vector<Term>& variables,
                          const std::vector<long>& values);
  void remove_categorical(const Term& condition, const Term& variable, long value);
  void variable_assignment_preference(const Term& variable, const Term& value, const Term& condition);
  void variable_priority(const Term& variable, const Term& priority);
  void variable_block(const Term& variable, const Term& condition);
  // ---- User-defined terms and vectors (user_terms.h): evaluators are used
  // by pointer, so the caller keeps them alive as long as the environment ----
  Term user_defined_term(const std::vector<Term>& inputs, UserEvalTerm& evaluator);
  Term user_defined_term(const std::vector<Term>& inputs, UserTermFactory& factory);
  std::vector<Term> user_defined_vector(const std::vector<Term>& inputs, UserEvalVector& evaluator, int size);
  std::vector<Term> user_defined_vector(const std::vector<Term>& inputs, UserVectorFactory& factory, int size);
  // Samples drawn once, during the call; the distribution is not kept.
  Term user_distribution(UserDistribution& distribution);
  std::vector<Term> user_vector_distribution(UserVectorDistribution& distribution);
  Term aggregate_user_defined(const Term& target, ScenarioFunction function, UserEvalTerm& evaluator);
  // The features must be deterministic; the samplers are used by pointer.
  Term user_defined_stochastic_term(const std::vector<Term>& features, UserStochTerm& sampler);
  std::vector<Term> user_defined_stochastic_vector(const std::vector<Term>& features, UserStochVector& sampler,
                                                   int size);

 private:
  Tarvik_Impl::Env* impl_ = nullptr;
  int environmentId_ = 0;

  // Shared body of the comparison and posting forms.
  Tarvik_Impl::TermWrapper* relation(int code, const Operand& a, const Operand& b, const char* where);
  void post(int code, const Operand& a, const Operand& b, const std::string& name, const char* where);
  // Shared bodies of the mathematical functions and of if_.
  Term unaryFunction(int code, const Term& term, const char* where);
  Term binaryFunction(int code, const Operand& a, const Operand& b, const char* where);
  Term ifThenElse(const Term& condition, const Operand& then, const Operand& otherwise);
  // Shared body of the aggregates; `where` names the method in messages.
  Term aggregateOf(int code, const std::vector<Term>& terms, const char* where);
  Constraint combine(bool conjunction, const std::vector<Constraint>& constraints);
  // Shared body of the order statistics: the rank is a term when index is
  // given, else the constant.
  std::vector<Term> ith_value(const Term* index, long constant, const std::vector<Term>& terms, bool largest,
                              const char* where);
  // Shared body of the sortings, by kind (Tarvik_Impl::SortingKind).
  Sorting sorting(int kind, const std::vector<Term>& terms, int topNumber, bool maximize, const char* where);
  void setFrozen(const std::vector<Term>& terms, bool freezing, const char* where);
};

// A handle on a tensor; its environment is the one that owns the tensor.
class Tensor : public Handle<Tarvik_Impl::TensorWrapper, messages::tensorKind> {
 public:
  using Handle::Handle;
  TARVIK_TENSOR_MEMBERS
};

// A handle on a canvas; its environment is the one that owns the canvas.
class Canvas : public Handle<Tarvik_Impl::CanvasWrapper, messages::canvasKind> {
 public:
  using Handle::Handle;
  TARVIK_CANVAS_MEMBERS
};

// ---- Term operators (operators.h), in the nine operand forms ----
// The new term lives in the term's environment.
#define TARVIK_DECLARE_OPERATOR_FORM_(Left, Right, op) Term operator op(Left a, Right b);
#define TARVIK_DECLARE_OPERATOR_(op, builder, code) TARVIK_OPERAND_FORMS(TARVIK_DECLARE_OPERATOR_FORM_, op)
TARVIK_OPERATORS(TARVIK_DECLARE_OPERATOR_)
#undef TARVIK_DECLARE_OPERATOR_
#undef TARVIK_DECLARE_OPERATOR_FORM_

}  // namespace Tarvik
