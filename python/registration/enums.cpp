#include "core/codes.h"
#include "python/registration/registration.h"

namespace py = pybind11;

namespace Tarvik::registration {

namespace {

// The binding library's own __str__ and name of an enum read the type of
// whatever they are given, so None or a foreign object would raise
// AttributeError. A typed `self` in front of them refuses those with
// TypeError, like every other method.
template <typename Enum>
void refuseForeignSelf(py::enum_<Enum>& e) {
  py::object str = e.attr("__str__");
  e.attr("__str__") = py::cpp_function([str](const Enum& self) { return py::str(str(py::cast(self))); },
                                       py::name("__str__"), py::is_method(e), SelfNeverNone{});
  py::object name = e.attr("name").attr("fget");
  e.def_property_readonly("name", [name](const Enum& self) { return py::str(name(py::cast(self))); });
}

}  // namespace

void registerStatusType(py::module_& m) {
  // Registration order is the order of the members mapping, not of the codes.
  py::enum_<Tarvik::StatusType> status(m, "StatusType");
  status.value("optimal", Tarvik::optimal)
      .value("unoptimized", Tarvik::unoptimized)
      .value("infeasibleProblem", Tarvik::infeasibleProblem)
      .value("infeasibleSolution", Tarvik::infeasibleSolution)
      .value("malformed", Tarvik::malformed)
      .value("bounded", Tarvik::bounded)
      .value("timeout", Tarvik::timeout)
      .export_values();
  refuseForeignSelf(status);
  refuseUninitialisedInstances<Tarvik::StatusType>();
}

void registerAggregatorType(py::module_& m) {
  py::enum_<Tarvik::AggregatorType> aggregator(m, "AggregatorType");
  aggregator.value("And", Tarvik::And)
      .value("Max", Tarvik::Max)
      .value("Mean", Tarvik::Mean)
      .value("Min", Tarvik::Min)
      .value("Norm_1", Tarvik::Norm_1)
      .value("Average_Absolute_Value", Tarvik::Average_Absolute_Value)
      .value("Norm_2", Tarvik::Norm_2)
      .value("RMSV", Tarvik::RMSV)
      .value("Or", Tarvik::Or)
      .value("Product", Tarvik::Product)
      .value("Sample_Variance", Tarvik::Sample_Variance)
      .value("Geometric_Mean", Tarvik::Geometric_Mean)
      .value("STDEV", Tarvik::STDEV)
      .value("Sum", Tarvik::Sum)
      .value("Variance", Tarvik::Variance)
      .value("ArgMax", Tarvik::ArgMax)
      .value("ArgMin", Tarvik::ArgMin)
      .export_values();
  refuseForeignSelf(aggregator);
  refuseUninitialisedInstances<Tarvik::AggregatorType>();
}

}  // namespace Tarvik::registration
