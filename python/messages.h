// Every text the Python binding shows its callers beyond those of the
// modelling API, each named once.
#pragma once

#include <string>

namespace Tarvik::python::messages {

inline constexpr char termHasNoTruthValue[] =
    "You cannot use Tarvik::Term in combination with 'and', 'or', and 'not'\n\t Please use the corresponding "
    "environment functions\nNOTE: This message may be the result of Python trying to convert a Term into a "
    "Boolean value implicitly, for example when using Env::convert on a list that contains Terms.\n";
inline constexpr char valueNotFinite[] = "Value must be a finite number!";
inline constexpr char fluctuatingTarget[] =
    "Optimization target fluctuates with each setting of stochastic data.\nPlease use a scenario aggregator\n";
inline constexpr char pyExpDefinedTwice[] =
    "Error during initialization: multiple incompatible definitions with name \"PyExp\"";
// A printf format: the native exception's own text fills it.
inline constexpr char outOfMemoryFormat[] = "Out of memory (%s)\n";

inline std::string uninitialisedInstance(const std::string& pythonType) {
  return pythonType + " object is not initialised: its __init__ was never called";
}

// ---- Element access of tensors and canvases ----

inline constexpr char tensorItemShape[] =
    "Expected a list with exactly one inner list for this indexing style (e.g., Tensor[[idx1, idx2, ...]]).";
inline constexpr char canvasItemShape[] =
    "Expected a list with exactly one inner list for this indexing style (e.g., Canvas[[idx1, idx2, ...]]).";
inline constexpr char noneIndexTerm[] = "None is not an index term.";
inline std::string unableToCast(const std::string& pythonType, const std::string& nativeType) {
  return "Unable to cast Python instance of type " + pythonType + " to C++ type '" + nativeType + "'";
}

// ---- User-defined terms ----

inline constexpr char noIncEvaluate[] =
    "UserEvalTerm.incremental returned True, but the evaluator defines no inc_evaluate\n";
inline constexpr char noIncRecompute[] =
    "UserEvalVector.incremental returned True, but the evaluator defines no inc_recompute\n";
inline std::string notCallable(const std::string& pythonType) {
  return "the function must be callable, not " + pythonType;
}
inline constexpr char evaluatorOutsideModelCall[] =
    "UserTermFactory.create_user_evaluator can only be called by the environment\n";

// ---- Calls while the environment is busy ----

// `call` refused while `running` (a call's name; null for a user-defined
// evaluator or sampler the engine called by itself) runs on the environment.
inline std::string environmentBusy(const char* call, const char* running) {
  return std::string(call) + ": the environment is busy (" +
         (running != nullptr ? std::string(running) + " is running" : std::string("a user-defined evaluator or sampler is running")) +
         "); a user callback or another thread cannot build, change, evaluate or optimize the model until it returns\n";
}

}  // namespace Tarvik::python::messages
