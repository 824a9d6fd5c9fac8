// Env.convert: scalars, then lists by depth, each in the order Python tries
// the element types.
#include "python/registration/registration.h"

#include "python/dispatch/signals.h"

#include "api/tensors.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Env;

namespace {
// One docstring is shared by every convert overload.
constexpr char convertDoc[] = "Convert data into Tarvik Term";
}  // namespace

void addDataConversion(EnvClass& env) {
// Each scalar row selects the convert overload for T. Scalars are registered first, so they are
// tried before any list form.
#define TARVIK_CONVERT_SCALAR_ROW_(T, unused) env.def("convert", static_cast<Term (Env::*)(T)>(&Env::convert), convertDoc);
// A list form returns nested Terms of the same depth D as its input.
#define TARVIK_CONVERT_LIST_ROW_(T, D) \
  env.def("convert", interruptible(static_cast<Nested<Term, D> (Env::*)(const Nested<T, D>&)>(&Env::convert)), \
          convertDoc);
#define TARVIK_CONVERT_DEEP_ROWS_(D, unused) TARVIK_CONVERT_DEEP_TYPES(TARVIK_CONVERT_LIST_ROW_, D)
  // Overloads are tried in this order: scalars, then the flat depth-1 types, then each deeper
  // depth with its own element types.
  TARVIK_CONVERT_SCALARS(TARVIK_CONVERT_SCALAR_ROW_, ~)
  TARVIK_CONVERT_FLAT_TYPES(TARVIK_CONVERT_LIST_ROW_, 1)
  TARVIK_DEEP_DEPTHS(TARVIK_CONVERT_DEEP_ROWS_, ~)
#undef TARVIK_CONVERT_DEEP_ROWS_
#undef TARVIK_CONVERT_LIST_ROW_
#undef TARVIK_CONVERT_SCALAR_ROW_
}

}  // namespace Tarvik::registration
