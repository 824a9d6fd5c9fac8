// The structure handles: what the builders hand out, the accessors' range
// checks, and refused calls that leave the environment as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/structures.h"
#include "core/env.h"
#include "core/variables.h"
#include "fixtures.h"

namespace {

using Tarvik::Term;
using test_fixtures::messageOf;

// Reads each handle's current value in order, so a list of terms can be compared with one vector
// of expected numbers.
std::vector<double> valuesOf(const std::vector<Term>& terms) {
  std::vector<double> values;
  for (const Term& t : terms) values.push_back(t.get_value());
  return values;
}

// Adds up the sizes of four registries in the implementation environment. A refused call is
// expected to leave this sum as it was before the call.
std::size_t modelSize(const Tarvik::Env& env) {
  const Tarvik_Impl::Env& e = env.impl();
  return e.composites.size() + e.dataTerms.size() + e.ownedObjects.size() + e.variables.size();
}

TEST(ApiPermutation, ListsAndTheirEntries) {
  Tarvik::Env env;
  // A permutation of size 5 starts as the identity 0..4, with one variable per position.
  Tarvik::Permutation p = env.permutation(5);
  EXPECT_EQ(valuesOf(p.get_permutation()), (std::vector<double>{0, 1, 2, 3, 4}));
  EXPECT_EQ(p.get_variables().size(), 5u);
  EXPECT_EQ(p.get_permutation_inverse().size(), 5u);
  // The same wrappers on every call, and the variables are the permutation terms.
  EXPECT_EQ(p.get_variable(2).wrapper(), p.get_permutation()[2].wrapper());
  EXPECT_EQ(p.get_permutation(4).wrapper(), p.get_permutation()[4].wrapper());

  // The inverse maps each value to its position. In {2, 0, 1}, value 0 sits at position 1, value 1
  // at position 2 and value 2 at position 0, which gives {1, 2, 0}. The second argument is
  // expected as the transition level of the newest variable record.
  Tarvik::Permutation q = env.permutation(std::vector<int>{2, 0, 1}, 0.9);
  EXPECT_EQ(valuesOf(q.get_permutation()), (std::vector<double>{2, 0, 1}));
  EXPECT_EQ(valuesOf(q.get_permutation_inverse()), (std::vector<double>{1, 2, 0}));
  EXPECT_EQ(q.get_permutation_inverse(0).get_value(), 1.0);
  EXPECT_EQ(env.impl().variables.back()->variable.transitionLevel, 0.9);

  // With precedences the model reads the derived order, not the variables.
  Tarvik::Permutation r = env.permutation(std::vector<int>{2, 0, 1}, {{2}, {}, {}});
  // Position 0 lists item 2. The expected derived order {0, 2, 1} puts 0 before 2, while the
  // variables keep the given {2, 0, 1}, so the two lists hold different wrappers.
  EXPECT_EQ(valuesOf(r.get_variables()), (std::vector<double>{2, 0, 1}));
  EXPECT_EQ(valuesOf(r.get_permutation()), (std::vector<double>{0, 2, 1}));
  EXPECT_NE(r.get_variable(0).wrapper(), r.get_permutation(0).wrapper());
  // No lists: no precedences.
  EXPECT_EQ(valuesOf(env.permutation(3, std::vector<std::vector<int>>{}).get_permutation()),
            (std::vector<double>{0, 1, 2}));

  // A one-element permutation has the single entry 0 but no variables. An empty list builds an
  // empty permutation.
  EXPECT_EQ(valuesOf(env.permutation(1).get_permutation()), (std::vector<double>{0}));
  EXPECT_TRUE(env.permutation(1).get_variables().empty());
  EXPECT_TRUE(env.permutation(std::vector<int>{}).get_permutation().empty());
  env.end();
}

TEST(ApiPermutation, AccessorIndicesAreRangeChecked) {
  Tarvik::Env env;
  Tarvik::Permutation p = env.permutation(3);
  Tarvik::Permutation one = env.permutation(1);
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
  // int. A default-constructed Permutation is refused as empty rather than by its index.
  const Case cases[] = {
      {[&] { p.get_permutation(3); },
       "Error in Permutation::get_permutation: index 3 is outside the list of 3 terms!\n"},
      {[&] { p.get_permutation(-1); },
       "Error in Permutation::get_permutation: index -1 is outside the list of 3 terms!\n"},
      {[&] { p.get_permutation_inverse(7); },
       "Error in Permutation::get_permutation_inverse: index 7 is outside the list of 3 terms!\n"},
      {[&] { p.get_variable(-2147483647 - 1); },
       "Error in Permutation::get_variable: index -2147483648 is outside the list of 3 terms!\n"},
      {[&] { one.get_variable(0); },
       "Error in Permutation::get_variable: index 0 is outside the list of 0 terms!\n"},
      {[&] { Tarvik::Permutation().get_variables(); },
       "Error in Permutation::get_variables: Permutation is empty!\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(messageOf(c.call), c.message);
  // The handle outlives end(), and any accessor call after it must be refused with the
  // ended-environment message.
  env.end();
  EXPECT_EQ(messageOf([&] { p.get_permutation(); }),
            "Error in Permutation::get_permutation: the Permutation's environment has ended!\n");
}

TEST(ApiPermutation, RefusedCallsBuildNothing) {
  Tarvik::Env env(true);
  const std::size_t before = modelSize(env);
  // The inputs, in order, are: a repeated entry, an entry past the size, a one-entry list without
  // 0, precedences forming the cycle 0, 1, 2, 0, two precedence lists for three items, and a
  // precedence naming item 5 out of three.
  const std::vector<std::function<void()>> calls = {
      [&] { env.permutation(std::vector<int>{1, 1, 0}); },
      [&] { env.permutation(std::vector<int>{0, 3, 1}); },
      [&] { env.permutation(std::vector<int>{1}); },
      [&] { env.permutation(3, {{1}, {2}, {0}}); },
      [&] { env.permutation(3, {{1}, {2}}); },
      [&] { env.permutation(std::vector<int>{0, 1, 2}, {{}, {5}, {}}); },
  };
  // Every call must throw. Neither the registries nor the permutation position table may keep
  // anything from the attempts.
  for (const auto& call : calls) EXPECT_THROW(call(), std::runtime_error);
  EXPECT_EQ(modelSize(env), before);
  EXPECT_TRUE(env.impl().permutations.permutationPositions.empty());
  env.end();
}

TEST(ApiConvexCombination, ListsEntriesAndRefusals) {
  Tarvik::Env env(true);
  // A single part has the fixed combination {1} and no variable to index.
  Tarvik::ConvexCombination one = env.convex_combination(1);
  EXPECT_EQ(valuesOf(one.get_combination()), (std::vector<double>{1}));
  EXPECT_TRUE(one.get_variables().empty());
  EXPECT_EQ(messageOf([&] { one.get_variable(0); }),
            "Error in ConvexCombination::get_variable: index 0 is outside the list of 0 terms!\n");
  Tarvik::ConvexCombination c = env.convex_combination(std::vector<double>{0.2, 0.3, 0.5});
  EXPECT_EQ(valuesOf(c.get_variables()), (std::vector<double>{0.2, 0.3, 0.5}));
  EXPECT_EQ(c.get_combination(2).wrapper(), c.get_combination()[2].wrapper());
  EXPECT_EQ(messageOf([&] { c.get_combination(3); }),
            "Error in ConvexCombination::get_combination: index 3 is outside the list of 3 terms!\n");
  // Two parts {3, 2} that sum to the total 5 are expected to need only one variable. A five-part
  // convex combination has five variables.
  Tarvik::ConvexCombination split = env.split_total(std::vector<long>{3, 2}, 5);
  EXPECT_EQ(valuesOf(split.get_combination()), (std::vector<double>{3, 2}));
  EXPECT_EQ(split.get_variables().size(), 1u);
  EXPECT_EQ(env.split_total(4, 9).get_combination().size(), 4u);
  EXPECT_EQ(env.convex_combination(5).get_variables().size(), 5u);

  const std::size_t before = modelSize(env);
  // {0.5, 0.2} sums to 0.7, and {3, 3} sums to 6 rather than 5. Both are refused without growing
  // the model.
  EXPECT_THROW(env.convex_combination(std::vector<double>{0.5, 0.2}), std::runtime_error);
  EXPECT_THROW(env.split_total(std::vector<long>{3, 3}, 5), std::runtime_error);
  EXPECT_EQ(modelSize(env), before);
  env.end();
  EXPECT_EQ(messageOf([&] { c.get_variables(); }),
            "Error in ConvexCombination::get_variables: the ConvexCombination's environment has ended!\n");
}

}  // namespace
