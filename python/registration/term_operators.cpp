// The 108 operator dunders of Term: twelve groups of nine. All operators of
// one operand type share one function signature, hence one dispatcher.
#include "python/registration/registration.h"

namespace py = pybind11;

namespace Tarvik::registration {

namespace {

using Tarvik::Term;

template <typename Operand>
using Form = Term (*)(const Term&, Operand);

// Which constant type registers its forward form before its reflected one.
enum class ForwardFirst { never, forLong, forDouble };

struct Group {
  const char* forward;
  const char* reflected;
  Form<const Term&> withTerm;
  Form<long> forwardLong, reflectedLong;
  Form<int> forwardInt, reflectedInt;
  Form<double> forwardDouble, reflectedDouble;
  Form<float> forwardFloat, reflectedFloat;
  ForwardFirst exception;
};

// `self` on the left for the forward forms; the constant on the left, with
// the group's own operation, for the reflected ones.
#define TARVIK_GROUP(forward, reflected, op, exception)                              \
  Group {                                                                             \
    forward, reflected, [](const Term& self, const Term& other) { return self op other; }, \
        [](const Term& self, long c) { return self op c; },                          \
        [](const Term& self, long c) { return c op self; },                          \
        [](const Term& self, int c) { return self op c; },                           \
        [](const Term& self, int c) { return c op self; },                           \
        [](const Term& self, double c) { return self op c; },                        \
        [](const Term& self, double c) { return c op self; },                        \
        [](const Term& self, float c) { return self op c; },                         \
        [](const Term& self, float c) { return c op self; }, exception               \
  }

template <typename Operand>
void addPair(TermClass& term, const Group& g, Form<Operand> forward, Form<Operand> reflected, bool forwardFirst) {
  if (forwardFirst) {
    term.def(g.forward, forward, py::is_operator());
    term.def(g.reflected, reflected, py::is_operator());
  } else {
    term.def(g.reflected, reflected, py::is_operator());
    term.def(g.forward, forward, py::is_operator());
  }
}

void addGroup(TermClass& term, const Group& g) {
  term.def(g.forward, g.withTerm, py::is_operator());
  addPair(term, g, g.forwardLong, g.reflectedLong, g.exception == ForwardFirst::forLong);
  addPair(term, g, g.forwardInt, g.reflectedInt, false);
  addPair(term, g, g.forwardDouble, g.reflectedDouble, g.exception == ForwardFirst::forDouble);
  addPair(term, g, g.forwardFloat, g.reflectedFloat, false);
}

}  // namespace

void addArithmeticOperators(TermClass& term) {
  const Group groups[] = {
      TARVIK_GROUP("__add__", "__radd__", +, ForwardFirst::never),
      TARVIK_GROUP("__sub__", "__rsub__", -, ForwardFirst::forLong),
      TARVIK_GROUP("__mul__", "__rmul__", *, ForwardFirst::never),
      TARVIK_GROUP("__truediv__", "__rtruediv__", /, ForwardFirst::never),
      TARVIK_GROUP("__mod__", "__rmod__", %, ForwardFirst::forDouble),
      // Python's ^ raises to a power.
      TARVIK_GROUP("__xor__", "__rxor__", ^, ForwardFirst::never),
  };
  for (const Group& g : groups) addGroup(term, g);
}

void addComparisonOperators(TermClass& term) {
  // A reflected comparison keeps its group's relation and puts the constant
  // on the left: t >= 3 reaches the reflected form of <= first and builds 3 <= t.
  const Group groups[] = {
      TARVIK_GROUP("__le__", "__ge__", <=, ForwardFirst::never),
      TARVIK_GROUP("__lt__", "__gt__", <, ForwardFirst::never),
      TARVIK_GROUP("__ge__", "__le__", >=, ForwardFirst::never),
      TARVIK_GROUP("__gt__", "__lt__", >, ForwardFirst::never),
      TARVIK_GROUP("__eq__", "__eq__", ==, ForwardFirst::never),
      TARVIK_GROUP("__ne__", "__ne__", !=, ForwardFirst::never),
  };
  for (const Group& g : groups) addGroup(term, g);
}

#undef TARVIK_GROUP

}  // namespace Tarvik::registration
