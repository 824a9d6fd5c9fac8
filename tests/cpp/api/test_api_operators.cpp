/*
 * Checks that every binary operator on Terms, and every mixed form with a long, int, double or
 * float constant on either side, builds exactly one new term. That term must be a Sum, a Prod, or
 * a Binary with the expected code. Its two operands must be in source order, and the constant must
 * keep both its side and whether it is stored as a double. inspect classifies the result by trying
 * dynamic_cast in turn. Later tests check computed values, undefined values, and deterministic
 * versus stochastic value queries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/handles.h"
#include "core/binary.h"
#include "core/collections.h"
#include "core/data_terms.h"
#include "core/env.h"
#include "core/unary.h"
#include "fixtures.h"
#include "terms/aggregates/random_data.h"

using test_fixtures::messageOf;
using Tarvik::Term;
using Tarvik_Impl::Binary;

namespace {

// What an operator built: the class and code of its term and its operands.
struct Built {
  // Stays -1 when the term is none of the three classes.
  int builder = -1;  // 0 Sum, 1 Prod, 2 Binary
  int code = -1;
  std::vector<Tarvik_Impl::Term*> operands;
};

// Tries Sum, then Prod, then Binary; the code is set only for Binary, so it stays -1 for the other
// two.
Built inspect(const Term& t) {
  Tarvik_Impl::Term* term = t.wrapper()->term;
  Built b;
  if (auto* s = dynamic_cast<Tarvik_Impl::Sum*>(term)) {
    b.builder = 0;
    b.operands = s->operands;
  } else if (auto* p = dynamic_cast<Tarvik_Impl::Prod*>(term)) {
    b.builder = 1;
    b.operands = p->operands;
  } else if (auto* x = dynamic_cast<Binary*>(term)) {
    b.builder = 2;
    b.code = x->op;
    b.operands = x->operands;
  }
  return b;
}

bool isConstant(const Tarvik_Impl::Term* t) { return dynamic_cast<const Tarvik_Impl::ConstantData*>(t) != nullptr; }

// Where the operands sit: both Terms, or a constant on the right or on the left.
enum Side { Terms, ConstRight, ConstLeft };

struct OpCase {
  std::string name;
  std::function<Term(const Term&, const Term&)> make;
  int builder;
  int code;
  Side side;
  bool doubleConstant;
};

// The nine forms of one operator; the constant is 2 in every form.
#define OPERATOR_CASES(op, builder, code)                                                                 \
  {#op " terms", [](const Term& t, const Term& u) { return t op u; }, builder, code, Terms, false},       \
      {#op " long right", [](const Term& t, const Term&) { return t op 2L; }, builder, code, ConstRight, false}, \
      {#op " long left", [](const Term& t, const Term&) { return 2L op t; }, builder, code, ConstLeft, false},   \
      {#op " int right", [](const Term& t, const Term&) { return t op 2; }, builder, code, ConstRight, false},   \
      {#op " int left", [](const Term& t, const Term&) { return 2 op t; }, builder, code, ConstLeft, false},     \
      {#op " double right", [](const Term& t, const Term&) { return t op 2.0; }, builder, code, ConstRight, true}, \
      {#op " double left", [](const Term& t, const Term&) { return 2.0 op t; }, builder, code, ConstLeft, true},  \
      {#op " float right", [](const Term& t, const Term&) { return t op 2.0f; }, builder, code, ConstRight, true}, \
      {#op " float left", [](const Term& t, const Term&) { return 2.0f op t; }, builder, code, ConstLeft, true}

// All 108 operators: the builder, the code and the side the constant keeps.
TEST(ApiOperators, TheOperatorTable) {
  // Twelve operators times nine forms gives 108 cases.
  const std::vector<OpCase> cases = {
      OPERATOR_CASES(+, 0, -1),   OPERATOR_CASES(*, 1, -1),   OPERATOR_CASES(-, 2, 0),    OPERATOR_CASES(/, 2, 1),
      OPERATOR_CASES(%, 2, 4),    OPERATOR_CASES(^, 2, 6),    OPERATOR_CASES(<, 2, 10),   OPERATOR_CASES(<=, 2, 11),
      OPERATOR_CASES(>, 2, 12),   OPERATOR_CASES(>=, 2, 13),  OPERATOR_CASES(==, 2, 14),  OPERATOR_CASES(!=, 2, 15),
  };
  ASSERT_EQ(cases.size(), 108u);
  Tarvik::Env env;
  // t (value 3) and u (value 4) are distinct variables, so the operand checks can tell them apart.
  Term t = env.continuous(0, 10, 3);
  Term u = env.ordinal(0, 10, 4);
  Tarvik_Impl::Term* tt = t.wrapper()->term;
  Tarvik_Impl::Term* ut = u.wrapper()->term;
  for (const OpCase& c : cases) {
    const std::size_t composites = env.impl().composites.size();
    Term r = c.make(t, u);
    const Built b = inspect(r);
    EXPECT_EQ(b.builder, c.builder) << c.name;
    EXPECT_EQ(b.code, c.code) << c.name;
    ASSERT_EQ(b.operands.size(), 2u) << c.name;
    // Exactly one new term per operator call.
    EXPECT_EQ(env.impl().composites.size(), composites + 1) << c.name;
    switch (c.side) {
      case Terms:
        EXPECT_EQ(b.operands[0], tt) << c.name;
        EXPECT_EQ(b.operands[1], ut) << c.name;
        break;
      case ConstRight:
        EXPECT_EQ(b.operands[0], tt) << c.name;
        ASSERT_TRUE(isConstant(b.operands[1])) << c.name;
        // Double and float constants are stored as doubles; int and long constants are not.
        EXPECT_EQ(b.operands[1]->current.isDouble(), c.doubleConstant) << c.name;
        EXPECT_EQ(b.operands[1]->current.toDouble(), 2.0) << c.name;
        break;
      case ConstLeft:
        ASSERT_TRUE(isConstant(b.operands[0])) << c.name;
        EXPECT_EQ(b.operands[0]->current.isDouble(), c.doubleConstant) << c.name;
        EXPECT_EQ(b.operands[0]->current.toDouble(), 2.0) << c.name;
        EXPECT_EQ(b.operands[1], tt) << c.name;
        break;
    }
  }
  env.end();
}
#undef OPERATOR_CASES

// Values of the mixed forms: the constant keeps its side.
TEST(ApiOperators, MixedFormValues) {
  Tarvik::Env env;
  // t holds the value 2 for every case below.
  Term t = env.ordinal(0, 10, 2);
  struct Case {
    const char* name;
    Term term;
    double value;
  };
  // With t = 2: 5 - 2 = 3, 2 ^ 2 = 4, 7 % 2 = 1, 2 / 4.0 = 0.5, 3 <= 2 is 0, 2 + 2 + 1 = 5, not_
  // of 2 is 0 and not_ of 2 - 2 = 0 is 1.
  const std::vector<Case> cases = {
      {"5 - t", 5 - t, 3.0},        {"t - 5", t - 5, -3.0},   {"2 ^ t", 2 ^ t, 4.0},   {"t ^ 3", t ^ 3, 8.0},
      {"7 % t", 7 % t, 1.0},        {"t / 4.0", t / 4.0, 0.5}, {"3 <= t", 3L <= t, 0.0}, {"t <= 3", t <= 3L, 1.0},
      {"1 < t", 1.0 < t, 1.0},      {"t == 2", 2L == t, 1.0}, {"t != 2", t != 2L, 0.0}, {"t + u + v", t + t + 1, 5.0},
      {"-t", -t, -2.0},             {"not t", t.not_(), 0.0}, {"not 0", (t - 2).not_(), 1.0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.term.get_value(), c.value) << c.name;
  // The same expression twice gives two distinct terms.
  Term a = t + 1;
  Term b = t + 1;
  EXPECT_NE(a.wrapper(), b.wrapper());
  EXPECT_NE(a.wrapper()->term, b.wrapper()->term);
  env.end();
}

TEST(ApiTermQueries, UndefinedAndDeterministicValues) {
  Tarvik::Env env;
  // Without a start value the variable reads 0.
  Term x = env.continuous(0, 10);
  EXPECT_EQ(x.get_value(), 0.0);
  EXPECT_TRUE(x.status_ok());
  EXPECT_TRUE(x.is_deterministic());
  // 1 / 0 is undefined, so status_ok is false and get_value throws.
  Term q = 1 / x;
  EXPECT_FALSE(q.status_ok());
  EXPECT_EQ(messageOf([&] { q.get_value(); }),
            "Cannot return the value of this term at the current setting of decision variables!\n"
            "Term value is undefined\n");
  EXPECT_EQ(messageOf([&] { x.get_values(); }), "Cannot return distribution for a deterministic term!\n");
  env.end();
}


TEST(ApiTermQueries, ValuesOfAStochasticTerm) {
  Tarvik::Env env(true);
  test_fixtures::setScenarios(env.impl(), 5, 5);
  // Five scenarios with data 1 to 5; adding x = 1 gives 2 to 6 per scenario.
  Term d(Tarvik_Impl::randomData(env.impl(), std::vector<double>{1, 2, 3, 4, 5}));
  Term x = env.continuous(0, 10, 1);
  Term s = d + x;
  EXPECT_FALSE(s.is_deterministic());
  EXPECT_EQ(s.wrapper()->scenarioTerms.size(), 5u);
  EXPECT_EQ(messageOf([&] { s.get_value(); }),
            "Cannot return single value for a non-deterministic term which represents a distribution!\n"
            "Please use Term::get_values() instead\n");

  EXPECT_EQ(s.get_values(), (std::vector<double>{2, 3, 4, 5, 6}));
  // Snapshot taken after the first get_values, so the second call can be shown to build nothing.
  const std::size_t composites = env.impl().composites.size();
  const std::size_t data = env.impl().dataTerms.size();
  // A second call reads the store again and builds nothing more.
  EXPECT_EQ(s.get_values(), (std::vector<double>{2, 3, 4, 5, 6}));
  EXPECT_EQ(env.impl().composites.size(), composites);
  EXPECT_EQ(env.impl().dataTerms.size(), data);
  env.end();
}

}  // namespace
