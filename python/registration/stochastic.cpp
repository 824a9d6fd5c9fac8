// Env: the distributions and the stochastic settings, from the rows of the
// modelling API.
#include "python/registration/registration.h"

#include "api/stochastic.h"
#include "python/dispatch/redirect.h"
#include "python/dispatch/signals.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Env;
using Tarvik::Term;

namespace {

// The two-parameter normal prints through Python's sys.stdout.
Term normalToPython(Env& env, double mean, double stdev) {
  // The redirect lives until the function returns, so it covers everything printed during the call
  // made inside watchingSignals.
  CoutToPython redirect;
  return watchingSignals([&] { return env.normal(mean, stdev); });
}

// Each row expands to a leading comma and one Form type, so the list that follows `void` stays
// well formed for any number of rows, including none.
#define TARVIK_CATEGORICAL_FORM_ENTRY_(Weights, Values, ...) , Form<Weights, Values>
// Every threshold form takes a Term as its first operand; only the second type varies from row to
// row.
#define TARVIK_THRESHOLD_FORM_ENTRY_(Threshold, ...) , Form<const Term&, Threshold>
using ThresholdForms = forms_detail::Tail<void TARVIK_THRESHOLD_FORMS(TARVIK_THRESHOLD_FORM_ENTRY_, ~)>::type;
#undef TARVIK_THRESHOLD_FORM_ENTRY_

using ScenarioAggregate = Term (Env::*)(const Term&);

}  // namespace

// This is bound directly, without interruptible, unlike the distributions below.
void addStochasticSettings(EnvClass& env) {
  env.def("set_stochastic_parameters", &Env::set_stochastic_parameters,
          "Set stochastic resolution and how fast/not thorough the solver is to treat the stochastic data");
}

void addUniformDistributions(EnvClass& env) {
  // Each uniform takes a distinct Python name, so there is no overload order to keep between them.
  env.def("discrete_uniform", interruptible(&Env::discrete_uniform),
          "Chooses every integer in [low,high] with equal probability");
  env.def("continuous_uniform", interruptible(&Env::continuous_uniform),
          "Chooses every double in [low,high] with equal probability");
}

// Only the name and doc of a frequency row are used. Every overload of the name is registered with
// the threshold forms, so Python picks an overload by the type of the threshold.
#define TARVIK_FREQUENCY_ROW_(name, direction, doc) \
  addForms(env, #name, TARVIK_OVERLOADS(Env, name), ThresholdForms{}, doc);
// The cast picks the overload of Env::name that takes one Term; the row's code is not used.
#define TARVIK_SCENARIO_AGGREGATE_ROW_(name, code, doc) \
  env.def(#name, static_cast<ScenarioAggregate>(&Env::name), doc);
// Taking the member's address without a cast compiles only if the name has a single overload; the
// row's builder is not used.
#define TARVIK_RANKED_AGGREGATE_ROW_(name, builder, doc) env.def(#name, &Env::name, doc);

void addScenarioAggregates(EnvClass& env) {
  // Each row registers its own Python name, so this order only decides where each method is
  // placed, not which overload a call reaches.
  TARVIK_RELATIVE_FREQUENCIES(TARVIK_FREQUENCY_ROW_)
  TARVIK_SCENARIO_RANKED(TARVIK_RANKED_AGGREGATE_ROW_)
  TARVIK_SCENARIO_MEAN(TARVIK_SCENARIO_AGGREGATE_ROW_)
  addUserDefinedScenarioAggregate(env);
  TARVIK_SCENARIO_STATISTICS(TARVIK_SCENARIO_AGGREGATE_ROW_)
}

#undef TARVIK_RANKED_AGGREGATE_ROW_
#undef TARVIK_SCENARIO_AGGREGATE_ROW_
#undef TARVIK_FREQUENCY_ROW_

void addDistributions(EnvClass& env) {
  env.def("continuous_exponential", interruptible(&Env::continuous_exponential));
  env.def("discrete_exponential", interruptible(&Env::discrete_exponential));
  env.def("bernoulli", interruptible(&Env::bernoulli));
  env.def("binomial", interruptible(&Env::binomial));
  // The keywords weights and values are given to every categorical form, so keyword calls work
  // whatever the element types are.
  addForms(env, "categorical_distribution", TARVIK_OVERLOADS(Env, categorical_distribution),
           forms_detail::Tail<void TARVIK_CATEGORICAL_FORMS(TARVIK_CATEGORICAL_FORM_ENTRY_, ~)>::type{},
           py::arg("weights"), py::arg("values"));
  env.def("poisson", interruptible(&Env::poisson));
  // pybind11 tries overloads in registration order. The two-argument normal is added first, and a
  // call with two or four arguments reaches the matching form by count.
  env.def("normal", &normalToPython);
  // The cast is needed because Env::normal is overloaded; it selects the bounded form that takes
  // mean, stdev, low and high.
  env.def("normal", interruptible(static_cast<Term (Env::*)(double, double, double, double)>(&Env::normal)),
          py::arg("mean"),
          py::arg("stdev"), py::arg("low"), py::arg("high"));
  env.def("gamma", interruptible(&Env::gamma));
  env.def("chi2", interruptible(&Env::chi2));
  env.def("triangular", interruptible(&Env::triangular));
}

#undef TARVIK_CATEGORICAL_FORM_ENTRY_

}  // namespace Tarvik::registration
