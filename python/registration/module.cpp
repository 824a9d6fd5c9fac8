#include <new>

#include "core/globals.h"
#include "python/dispatch/redirect.h"
#include "python/registration/registration.h"

namespace py = pybind11;

namespace {

// Loading the module fixes the floating-point mode of the loading thread.
const bool floatingPointModeSet = (Tarvik_Impl::setFloatingPointMode(), true);
// The C++ runtime makes a thread's exception state at its first throw, and
// ends the process when it finds no memory for it: a build that runs out of
// memory would be that first throw. One thrown now makes it.
bool makeExceptionState() {
  try {
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  return true;
}
const bool exceptionStateMade = makeExceptionState();

}  // namespace

// The version check of the init function refuses every interpreter but 3.12.
PYBIND11_MODULE(uptarvik, m) {
  (void)floatingPointModeSet;
  (void)exceptionStateMade;
  Tarvik::CoutToPython redirect;
  namespace reg = Tarvik::registration;

  m.doc() = "Quindarel Tarvik Optimization System";
  reg::installExceptionType(m);

  reg::registerConstraint(m);
  reg::registerTerm(m);
  reg::registerStatusType(m);
  reg::registerPermutation(m);
  reg::registerConvexCombination(m);
  reg::registerConditionClasses(m);
  reg::registerTensor(m);
  reg::registerCanvas(m);
  reg::registerLPClasses(m);
  reg::registerSorting(m);
  reg::registerAggregatorType(m);
  reg::registerEnv(m);
  reg::registerUserInterfaceClasses(m);
}
