// Partition, SwitchCondition and IntervalCondition, and the Env methods that
// build them (partition, packing, switch_condition, interval_condition) and
// turn them into Boolean terms (bool).
#include "python/registration/registration.h"

#include <vector>

#include "api/conditions.h"
#include "python/dispatch/signals.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Env;
using Tarvik::Term;

// Binds the three condition types to the module; of Partition's two methods only get_variables
// goes through interruptible, while SwitchCondition and IntervalCondition get no methods here and
// are only passed back to Env.bool.
void registerConditionClasses(py::module_& m) {
  BoundClass<Tarvik::Partition>(m, "Partition")
      .def("get_variables", interruptible(&Tarvik::Partition::get_variables))
      .def("get_variable", &Tarvik::Partition::get_variable);
  BoundClass<Tarvik::SwitchCondition>(m, "SwitchCondition");
  BoundClass<Tarvik::IntervalCondition>(m, "IntervalCondition");
}

// Every builder but interval_condition is wrapped in interruptible; interval_condition also has no
// py::arg names, so it takes its arguments by position.
void addConditions(EnvClass& env) {
  using Init = const std::vector<int>&;
  // Overloads of one name are tried in the order they are defined, so partition and packing first
  // try the form with init and fall back to the two-integer form when init is missing. The keyword
  // of the first count differs between them: numberOfPartitions against numberOfSets.
  env.def("partition", interruptible(static_cast<Partition (Env::*)(int, int, Init)>(&Env::partition)),
          py::arg("numberOfPartitions"), py::arg("numberOfItems"), py::arg("init"))
      .def("partition", interruptible(static_cast<Partition (Env::*)(int, int)>(&Env::partition)),
           py::arg("numberOfPartitions"),
           py::arg("numberOfItems"))
      .def("packing", interruptible(static_cast<Partition (Env::*)(int, int, Init)>(&Env::packing)),
           py::arg("numberOfSets"),
           py::arg("numberOfItems"), py::arg("init"))
      .def("packing", interruptible(static_cast<Partition (Env::*)(int, int)>(&Env::packing)),
           py::arg("numberOfSets"),
           py::arg("numberOfItems"))
      .def("switch_condition",
           interruptible(
               static_cast<SwitchCondition (Env::*)(const Term&, const std::vector<Term>&)>(&Env::switch_condition)),
           py::arg("condition"), py::arg("matches"))
      .def("switch_condition",
           interruptible(static_cast<SwitchCondition (Env::*)(const Term&, int)>(&Env::switch_condition)),
           py::arg("condition"), py::arg("match_index"))
      .def("interval_condition", &Env::interval_condition);
}

// The three bool overloads differ by the type of their first argument, so env.bool(c, 0.5, 1.5)
// with an IntervalCondition reaches the third; none is wrapped in interruptible.
void addBooleanConversion(EnvClass& env) {
  env.def("bool", static_cast<Term (Env::*)(const Partition&, int, int)>(&Env::bool_), py::arg("partition"),
          py::arg("item"), py::arg("index"))
      .def("bool", static_cast<Term (Env::*)(const SwitchCondition&, int)>(&Env::bool_), py::arg("switchCondition"),
           py::arg("index"))
      .def("bool", static_cast<Term (Env::*)(const IntervalCondition&, double, double)>(&Env::bool_),
           py::arg("intervalCondition"), py::arg("low"), py::arg("high"));
}

}  // namespace Tarvik::registration
