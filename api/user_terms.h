// Terms and vectors computed by the user's evaluators. The interface classes
// are declared with the engine (terms/aggregates/user_terms.h); the handle
// class only names them.
#pragma once

#include <functional>
#include <vector>

namespace Tarvik {
class UserEvalTerm;
class UserTermFactory;
class UserEvalVector;
class UserVectorFactory;
class UserDistribution;
class UserVectorDistribution;
class UserStochTerm;
class UserStochVector;

// The aggregate function of aggregate_user_defined: the scenario values to one number.
using ScenarioFunction = std::function<double(const std::vector<double>&)>;

}  // namespace Tarvik
