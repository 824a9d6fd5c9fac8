// Env: lifecycle, configuration, parameters, solution files, reports and
// counters.
#include "python/registration/registration.h"

#include <string>
#include <vector>

#include "python/dispatch/dispatch.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Env;
using Tarvik::Term;

// Constructors go through the base class's def, not the guarded one. Env() or Env(stochastic=True)
// reaches the first, and Env(3, 7) reaches the second with stochastic false.
void addConstructors(EnvClass& env) {
  env.def(py::init<bool>(), py::arg("stochastic") = false);
  env.def(py::init<int, int, bool>(), py::arg("processID"), py::arg("runID"), py::arg("stochastic") = false);
}

// addStochasticSettings and addCategoricalRemovals are called between the rows, so their methods
// are registered at these points of Env's method order.
void addCoordinationAndFreezing(EnvClass& env) {
  env.def("set_parallel_coordination_parameters", &Env::set_parallel_coordination_parameters,
          py::arg("coordinationInterval"), py::arg("initialCoordinationAfter"),
          "Set coordination and (optional) the initial coordination time in seconds");
  addStochasticSettings(env);
  env.def("freeze_term", &Env::freeze_term, "Permanently exclude Term from further updates");
  env.def("freeze_terms", &Env::freeze_terms, "Permanently exclude list of Terms from further updates");
  env.def("unfreeze_term", &Env::unfreeze_term, "Include Term for updates again");
  env.def("unfreeze_terms", &Env::unfreeze_terms, "Include Terms for updates again");
  // Like the other reads marked AllowedWhileBusy, version also runs while the environment is busy;
  // the unmarked methods here run under the model-call guard.
  env.def("version", &Env::version, "Solver Version", AllowedWhileBusy{});
  addCategoricalRemovals(env);
  env.def("seed", &Env::seed, "Set solver seed");
}

// evaluate is bound to dispatch::evaluate, a free function rather than an Env member.
void addEvaluate(EnvClass& env) { env.def("evaluate", &dispatch::evaluate, "Eval All Terms"); }

void addParameters(EnvClass& env) {
  env.def("set_default_parameters", &Env::set_default_parameters, "Set parameters by list of values");
  env.def("get_parameters", &Env::get_parameters, "Get parameter vector", AllowedWhileBusy{});
  // A str argument reaches the file form, and a list of numbers reaches the vector form below.
  env.def("set_parameters", static_cast<void (Env::*)(const char*)>(&Env::set_parameters),
          "Set parameters by reading a parameter file");
  env.def("set_parameters", static_cast<void (Env::*)(const std::vector<double>&)>(&Env::set_parameters),
          "Set parameters by list of values");
  env.def("set_local_improvement_size", &Env::set_local_improvement_size);
  env.def("set_global_improvement_size", &Env::set_global_improvement_size);
  env.def("set_exploration_size", &Env::set_exploration_size);
  // Another name of the same operation.
  env.def("set_restart_size", &Env::set_exploration_size);
  env.def("set_restart_likelihood", &Env::set_restart_likelihood);
  env.def("initialize_solution", &Env::initialize_solution);
  env.def("write_solution", &Env::write_solution, AllowedWhileBusy{});
}

void addSearchSettings(EnvClass& env) {
  env.def("clean_solution", &Env::clean_solution, py::arg("maxIter") = 10);
  env.def("get_status", &Env::get_status, AllowedWhileBusy{});
  env.def("prune_seeds", &Env::prune_seeds);
  env.def("do_not_prune_seeds", &Env::do_not_prune_seeds);
  env.def("get_number_variables", &Env::get_number_variables, AllowedWhileBusy{});
  env.def("get_number_constraints", &Env::get_number_constraints, AllowedWhileBusy{});
  // The three preference methods are registered here, after the count reads, when this block runs.
  addVariablePreferences(env);
}

void addEvaluationCount(EnvClass& env) {
  env.def("get_number_evaluations", &Env::get_number_evaluations, AllowedWhileBusy{});
}

void addReportAndEnd(EnvClass& env) {
  // terms and names default to empty vectors, so a call with only the interval, set_report(5),
  // passes two empty lists.
  env.def("set_report", &Env::set_report, py::arg("interval"), py::arg("terms") = std::vector<Term>(),
          py::arg("names") = std::vector<std::string>(),
          "Set reporting interval (in seconds), list of deterministic terms to report, and their names");
  // end carries no AllowedWhileBusy mark, so it runs under the model-call guard.
  env.def("end", &Env::end);
}

}  // namespace Tarvik::registration
