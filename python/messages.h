// Every text the Python binding shows its callers beyond those of the
// modelling API, each named once.
#pragma once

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

}  // namespace Tarvik::python::messages
