// Env: categorical removals, preferred values, priorities and blocks of
// decision variables.
#include "python/registration/registration.h"

#include <vector>

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Env;
using Tarvik::Term;

// The list form is registered before the single-term form: a call with three lists reaches the
// first, and one with two terms and an integer reaches the second.
void addCategoricalRemovals(EnvClass& env) {
  env.def("remove_categorical",
          static_cast<void (Env::*)(const std::vector<Term>&, const std::vector<Term>&, const std::vector<long>&)>(
              &Env::remove_categorical),
          "remove values from categorical variables when conditions are met upon best update");
  env.def("remove_categorical", static_cast<void (Env::*)(const Term&, const Term&, long)>(&Env::remove_categorical),
          "remove value from categorical variable when condition is met upon best update");
}

// These are plain bindings, run under the model-call guard like every Env method not marked
// AllowedWhileBusy; addSearchSettings calls this block.
void addVariablePreferences(EnvClass& env) {
  env.def("variable_assignment_preference", &Env::variable_assignment_preference);
  env.def("variable_priority", &Env::variable_priority);
  env.def("variable_block", &Env::variable_block);
}

}  // namespace Tarvik::registration
