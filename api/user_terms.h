// Terms and vectors computed by the user's evaluators. The interface classes
// are declared with the engine (terms/aggregates/user_terms.h); the handle
// class only names them.
#pragma once

namespace Tarvik {
class UserEvalTerm;
class UserTermFactory;
class UserEvalVector;
class UserVectorFactory;
}  // namespace Tarvik
