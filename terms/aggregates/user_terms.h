// Terms and vectors whose values come from the user's own code: an evaluator
// object computes them from the values of input terms, fully or from the
// inputs that changed. The evaluator interfaces are what the Python binding
// subclasses; the engine holds evaluators by pointer and never owns them
// (the binding keeps them alive in the environment, see HeldObject).
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "core/term.h"
#include "core/term_wrapper.h"
#include "core/value.h"

namespace Tarvik {

// Computes one term from its inputs' values (Booleans as 0 or 1).
class UserEvalTerm {
 public:
  virtual double evaluate(const std::vector<double>& values) = 0;
  // The inputs at `indices` (in change order, each once) moved from
  // `oldValues`, the values this object was last given for them, to
  // `newValues`.
  virtual double inc_evaluate(const std::vector<int>& /*indices*/, const std::vector<double>& /*oldValues*/,
                              const std::vector<double>& /*newValues*/) {
    return 0.0;
  }
  // Asked at every re-evaluation: may inc_evaluate be used?
  virtual bool incremental() = 0;
  virtual ~UserEvalTerm() = default;

  // Engine bookkeeping, not part of the interface: the term (or vector) whose
  // values this object was last given. One object may serve several terms (a
  // term's copy in the twin, or the caller's own reuse), and an incremental
  // call is only right for the term whose values the object last saw.
  const void* lastCaller = nullptr;
};

// Makes one evaluator per copy of a term.
class UserTermFactory {
 public:
  virtual ~UserTermFactory() = default;
  virtual UserEvalTerm& create_user_evaluator() = 0;
};

// Computes the outputs of a vector from its inputs' values.
class UserEvalVector {
 public:
  // One value per output.
  virtual std::vector<double> recompute(const std::vector<double>& values) = 0;
  // Given as inc_evaluate's; returns the changed outputs' positions and
  // their new values.
  virtual std::pair<std::vector<int>, std::vector<double>> inc_recompute(const std::vector<int>& /*indices*/,
                                                                         const std::vector<double>& /*oldValues*/,
                                                                         const std::vector<double>& /*newValues*/) {
    return {};
  }
  virtual bool incremental() = 0;
  virtual ~UserEvalVector() = default;

  // As UserEvalTerm::lastCaller.
  const void* lastCaller = nullptr;
};

// Makes one vector evaluator per copy of a vector (native code only).
class UserVectorFactory {
 public:
  virtual ~UserVectorFactory() = default;
  virtual UserEvalVector& create_vector_evaluator() = 0;
};

// Draws the scenario values of a vector from the feature values: n rows,
// one value per component.
class UserStochVector {
 public:
  virtual std::vector<std::vector<double>> sample_n(const std::vector<double>& values, int n) = 0;
  virtual ~UserStochVector() = default;
};

// Draws n scenario values of a term from the feature values.
class UserStochTerm {
 public:
  virtual std::vector<double> sample_n(const std::vector<double>& values, int n) = 0;
  virtual ~UserStochTerm() = default;
};

// Draws n samples of a vector (rows of one value per component).
class UserVectorDistribution {
 public:
  virtual std::vector<std::vector<double>> sample_n(int n) = 0;
  virtual ~UserVectorDistribution() = default;
};

// Draws n samples of a value.
class UserDistribution {
 public:
  virtual std::vector<double> sample_n(int n) = 0;
  virtual ~UserDistribution() = default;
};

}  // namespace Tarvik

namespace Tarvik_Impl {

class Env;
class MutableData;

// An object of the host (a Python object behind an evaluator) that the
// environment keeps until it ends. The binding derives from it; the engine
// only owns it through Env::ownedObjects.
class HeldObject : public EnvObject {
 public:
  // Joins env's owned objects.
  void attach(Env* environment) override;
};

// Counts a call into the user's code in the environment's main environment
// for its lifetime (an environment refuses to end under such a call).
class UserCallScope {
 public:
  explicit UserCallScope(Env* environment);
  ~UserCallScope();
  UserCallScope(const UserCallScope&) = delete;
  UserCallScope& operator=(const UserCallScope&) = delete;

 private:
  Env* main_;
};

// The buffers an evaluation hands to the evaluator, sized once for the
// inputs. `given` holds the number the evaluator was last given for each
// input, by a full evaluation or an incremental call: an incremental call
// reports the inputs that moved away from it. An input's `previous` value
// will not do: a change below the notification threshold is stored without
// reaching the evaluator, and an interrupted drain reports a position again.
struct UserCallBuffers {
  std::vector<double> given;
  std::vector<int> positions;
  std::vector<double> oldValues;
  std::vector<double> newValues;
  // `first`: the values of the builder's first evaluation.
  explicit UserCallBuffers(std::vector<double> first);
};

// A term whose value the evaluator computes. An update with at most a third
// of the inputs changed asks the evaluator for an incremental value when it
// says it can; anything else is a full evaluation.
class UserDefinedTerm : public CompositeTerm {
 public:
  Tarvik::UserEvalTerm* evaluator;

  // The start value is the evaluator's value for `given`, the inputs' values
  // that the builder evaluated before anything was made.
  UserDefinedTerm(Env* environment, std::vector<Term*> inputs, Tarvik::UserEvalTerm& evaluatorObject,
                  const DataStructures::Value& initial, std::vector<double> given);

  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;

 private:
  // Set while the evaluator runs: after it failed the next update is full.
  bool failed_ = false;
  UserCallBuffers buffers_;

  DataStructures::Value publish(double r);
};

// A function object with n outputs (data leaves one level above it) that the
// evaluator computes together.
class UserDefinedVector : public Function {
 public:
  Tarvik::UserEvalVector* evaluator;
  int outputCount;
  std::vector<MutableData*> outputs;

  // The outputs start at `initial`, the evaluator's result (one per output)
  // for `given`, the inputs' values that the builder evaluated.
  UserDefinedVector(Env* environment, std::vector<Term*> inputs, Tarvik::UserEvalVector& evaluatorObject,
                    const std::vector<double>& initial, std::vector<double> given);

  // Both return the Boolean false: the vector has no value of its own.
  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;

 private:
  bool failed_ = false;
  UserCallBuffers buffers_;
};

// Scenario values drawn by a sampler from deterministic feature terms: n
// draws of m values. The store form (in the model's environment) refills m
// scenario stores, read through data terms one aggregation level above the
// features; the output form (in the twin) sets n x m data terms, draw s of
// component c being output s * m + c. It draws again only when a feature's
// number moved from those of the last draw (or that draw raised): a sampler
// that draws afresh at every call would otherwise give other scenarios to a
// forced notification or a full pass that moved nothing. Without a new
// draw, a full evaluation gives the outputs the last draw again (an output
// that was frozen meanwhile takes it); the stores hold it already.
class UserDefinedStochasticData : public Function {
 public:
  int sampleCount;
  int dimension;
  // Store form: the store of each component; empty in the output form.
  std::vector<int> storeIndices;
  std::vector<MutableData*> outputs;

  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;
  // Writes n x m checked samples, row by row, to the stores or outputs.
  void write(const std::vector<double>& samples);
  // The samples for the features' current values, checked: n x m, row by row.
  virtual std::vector<double> draw(const std::vector<double>& features) = 0;

 protected:
  // `drawnFor`: the feature values of the builder's draw, which the caller
  // writes.
  UserDefinedStochasticData(Env* environment, std::vector<Term*> features, int samples, int components,
                            std::vector<int> stores, std::vector<double> drawnFor);

 private:
  // The feature values of the last draw.
  std::vector<double> features_;
  // Output form: the last draw's samples.
  std::vector<double> lastDraw_;
  // Set while a draw runs: after one that raised the next update draws.
  bool failed_ = false;
};

class UserDefinedStochasticTerm : public UserDefinedStochasticData {
 public:
  Tarvik::UserStochTerm* sampler;
  UserDefinedStochasticTerm(Env* environment, std::vector<Term*> features, Tarvik::UserStochTerm& samplerObject,
                            int samples, std::vector<int> stores, std::vector<double> drawnFor);
  std::vector<double> draw(const std::vector<double>& features) override;
};

class UserDefinedStochasticVector : public UserDefinedStochasticData {
 public:
  Tarvik::UserStochVector* sampler;
  UserDefinedStochasticVector(Env* environment, std::vector<Term*> features, Tarvik::UserStochVector& samplerObject,
                              int samples, int components, std::vector<int> stores, std::vector<double> drawnFor);
  std::vector<double> draw(const std::vector<double>& features) override;
};

// The builders check everything and make the first evaluations (main term
// first, then each copy in the twin) before they build anything, so a
// refused call or an evaluator that fails leaves the environment as it was.
// In a stochastic environment an evaluator that says it is incremental is
// refused over stochastic inputs (its state would be shared by the copies);
// the factory forms give every copy an evaluator of its own.
TermWrapper* userDefinedTerm(Env& env, const std::vector<TermWrapper*>& inputs, Tarvik::UserEvalTerm& evaluator);
TermWrapper* userDefinedTerm(Env& env, const std::vector<TermWrapper*>& inputs, Tarvik::UserTermFactory& factory);
// One wrapper per output, in output order; a negative size is refused.
std::vector<TermWrapper*> userDefinedVector(Env& env, const std::vector<TermWrapper*>& inputs,
                                            Tarvik::UserEvalVector& evaluator, int size);
std::vector<TermWrapper*> userDefinedVector(Env& env, const std::vector<TermWrapper*>& inputs,
                                            Tarvik::UserVectorFactory& factory, int size);

// A stochastic term (a vector of `size` of them) whose scenario values the
// sampler draws from the values of the features, which must be
// deterministic: N values (rows) for the model's stores, one per window
// scenario for the twin. Both draws come before anything is built.
TermWrapper* userDefinedStochasticTerm(Env& env, const std::vector<TermWrapper*>& features,
                                       Tarvik::UserStochTerm& sampler);
std::vector<TermWrapper*> userDefinedStochasticVector(Env& env, const std::vector<TermWrapper*>& features,
                                                      Tarvik::UserStochVector& sampler, int size);

// A stochastic data term of real values drawn from max(N, 100) samples of
// the distribution (N the scenario count), laid out over the scenarios as
// the built-in distributions are. The sampler must return exactly that many
// values; it is not kept. Refused without a twin before the sampler is called.
TermWrapper* userDistribution(Env& env, Tarvik::UserDistribution& distribution);

// One stochastic data term of real values per vector component, from
// max(N, 100) sample vectors laid out over the scenarios along one principal
// direction of the samples (chosen by one draw against the directions'
// weights), so that the components keep their correlation. Samples without
// variance are used in turn, with a warning on standard output.
std::vector<TermWrapper*> userVectorDistribution(Env& env, Tarvik::UserVectorDistribution& distribution);

// A scenario aggregate of a stochastic term by the user's function of its
// scenario values, recomputed with the other scenario aggregates; in the twin
// the evaluator computes it from the term's window copies. The evaluator's
// first value comes before anything is built; an empty function is refused
// with std::bad_function_call.
TermWrapper* aggregateUserDefined(Env& env, TermWrapper* target, std::function<double(const std::vector<double>&)> function,
                                  Tarvik::UserEvalTerm& evaluator);

}  // namespace Tarvik_Impl
