// Env: posting constraints, constraint objects and comparisons.
#include "python/registration/registration.h"

#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Constraint;
using Tarvik::Env;
using Tarvik::Term;

namespace {

// The nine operand forms of one relation, in registration order.
template <typename Result, typename... Tail>
struct RelationForms {
  // Form<A, B> is a pointer to an Env member taking the two operands and then Tail: for
  // PostingForms a void member ending in a std::string name, for ComparisonForms a member
  // returning Constraint with no tail.
  template <typename A, typename B>
  using Form = Result (Env::*)(A, B, Tail...);
  // Each field is initialised from the same overloaded &Env::method, and the field's type picks
  // the overload it holds: termLong gets the (const Term&, long) one.
  Form<const Term&, const Term&> termTerm;
  Form<const Term&, long> termLong;
  Form<long, const Term&> longTerm;
  Form<const Term&, int> termInt;
  Form<int, const Term&> intTerm;
  Form<const Term&, double> termDouble;
  Form<double, const Term&> doubleTerm;
  Form<const Term&, float> termFloat;
  Form<float, const Term&> floatTerm;

  // Registers the nine fields under one name with the same extras, so Python sees a single
  // overloaded method whose overloads are tried in this order.
  template <typename... Extra>
  void addTo(EnvClass& env, const char* name, const Extra&... extra) const {
    env.def(name, termTerm, extra...);
    env.def(name, termLong, extra...);
    env.def(name, longTerm, extra...);
    env.def(name, termInt, extra...);
    env.def(name, intTerm, extra...);
    env.def(name, termDouble, extra...);
    env.def(name, doubleTerm, extra...);
    env.def(name, termFloat, extra...);
    env.def(name, floatTerm, extra...);
  }
};

// Nine copies of the member name fill the nine fields in declaration order; if Env lacks any of
// the nine overloads, the initialiser does not compile.
#define TARVIK_RELATION(Forms, method) \
  Forms { &Env::method, &Env::method, &Env::method, &Env::method, &Env::method, \
          &Env::method, &Env::method, &Env::method, &Env::method }

using PostingForms = RelationForms<void, std::string>;
using ComparisonForms = RelationForms<Constraint>;

}  // namespace

void addPosting(EnvClass& env) {
  // The remaining posting relations below also get a trailing name keyword that defaults to an
  // empty string; unenforce takes only the constraint.
  env.def("enforce", &Env::enforce, py::arg("constraint"), py::arg("name") = "");
  env.def("unenforce", &Env::unenforce, py::arg("constraint"));

  const std::pair<const char*, PostingForms> relations[] = {
      {"enforce_leq", TARVIK_RELATION(PostingForms, enforce_leq)},
      {"enforce_lt", TARVIK_RELATION(PostingForms, enforce_lt)},
      {"enforce_geq", TARVIK_RELATION(PostingForms, enforce_geq)},
      {"enforce_gt", TARVIK_RELATION(PostingForms, enforce_gt)},
      {"enforce_eq", TARVIK_RELATION(PostingForms, enforce_eq)},
      {"enforce_neq", TARVIK_RELATION(PostingForms, enforce_neq)},
  };
  // Every form gets the keywords term_a, term_b and name; name defaults to an empty string and
  // fills the std::string tail.
  for (const auto& [name, forms] : relations)
    forms.addTo(env, name, py::arg("term_a"), py::arg("term_b"), py::arg("name") = "");
}

void addConstraintObjects(EnvClass& env) {
  env.def("and_", &Env::and_, "Create conjunctive constraint");
  env.def("or_", &Env::or_, "Create disjunctive constraint");
  env.def("infeasbility", &Env::infeasbility);
  env.def("fulfills_all_constraints_posted_so_far", &Env::fulfills_all_constraints_posted_so_far);

  // These forms return a Constraint and take no keywords, so their operands go by position.
  const std::pair<const char*, ComparisonForms> relations[] = {
      {"leq", TARVIK_RELATION(ComparisonForms, leq)}, {"lt", TARVIK_RELATION(ComparisonForms, lt)},
      {"geq", TARVIK_RELATION(ComparisonForms, geq)}, {"gt", TARVIK_RELATION(ComparisonForms, gt)},
      {"eq", TARVIK_RELATION(ComparisonForms, eq)},   {"neq", TARVIK_RELATION(ComparisonForms, neq)},
  };
  for (const auto& [name, forms] : relations) forms.addTo(env, name);

  // A second form of enforce, without keywords; the first form takes every call.
  env.def("enforce", &Env::enforce);
}

#undef TARVIK_RELATION

}  // namespace Tarvik::registration
