// The sorting handle and the order-based builders of the environment:
// accessors, their range checks, and refusals that build nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/handles.h"
#include "core/env.h"
#include "fixtures.h"
#include "terms/structures/sortings.h"

using test_fixtures::messageOf;
using Tarvik::Sorting;
using Tarvik::Term;

namespace {

// Reads each term's single value, in list order.
std::vector<double> valuesOf(const std::vector<Term>& terms) {
  std::vector<double> out;
  for (const Term& t : terms) out.push_back(t.get_value());
  return out;
}

// Three variables holding 2.5, 7 and -1; TearDown ends the environment after each test.
struct SortingApi : ::testing::Test {
  Tarvik::Env env;
  std::vector<Term> xs = {env.continuous(-10, 10, 2.5), env.continuous(-10, 10, 7.0),
                          env.continuous(-10, 10, -1.0)};
  void TearDown() override { env.end(); }
};

// Sorted -1, 2.5, 7. The permutation gives the original index of each sorted position (2, 0, 1),
// and its inverse gives each original term's sorted position (1, 2, 0).
TEST_F(SortingApi, AccessorsReadTheThreeOutputLists) {
  const Sorting s = env.float_sorting(xs);
  EXPECT_EQ(valuesOf(s.get()), (std::vector<double>{-1, 2.5, 7}));
  EXPECT_EQ(valuesOf(s.get_permutation()), (std::vector<double>{2, 0, 1}));
  EXPECT_EQ(valuesOf(s.get_permutation_inverse()), (std::vector<double>{1, 2, 0}));
  EXPECT_EQ(s.get(1).get_value(), 2.5);
  EXPECT_EQ(s.get_original_position(0).get_value(), 2);
  EXPECT_EQ(s.get_position(0).get_value(), 1);
  // Every call wraps the same output anew.
  const Term a = s.get(2), b = s.get()[2];
  EXPECT_NE(a.wrapper(), b.wrapper());
  EXPECT_EQ(a.wrapper()->term, b.wrapper()->term);
}

TEST_F(SortingApi, IndicesOutsideTheListAndEmptySortings) {
  const Sorting s = env.int_sorting(xs);
  // Valid indices are 0 to 2, so -1, 3 and 2^30 are all refused, with the count of 3 appearing in
  // the get message.
  for (int index : {-1, 3, 1 << 30}) {
    EXPECT_EQ(messageOf([&] { s.get(index); }),
              "Error in Sorting::get: index " + std::to_string(index) + " lies outside the 3 sorted terms!\n");
    EXPECT_NE(messageOf([&] { s.get_position(index); }), "(no exception)");
    EXPECT_NE(messageOf([&] { s.get_original_position(index); }), "(no exception)");
  }
  // An empty input yields empty output lists, and any index into them is refused.
  const Sorting empty = env.partial_sorting({}, 2, true);
  EXPECT_TRUE(empty.get().empty());
  EXPECT_TRUE(empty.get_permutation().empty());
  EXPECT_TRUE(empty.get_permutation_inverse().empty());
  EXPECT_NE(messageOf([&] { empty.get(0); }), "(no exception)");
}

TEST_F(SortingApi, RefusedCallsBuildNothing) {
  Tarvik::Env other;
  // The middle term belongs to other, so every builder given this list must refuse it.
  const std::vector<Term> mixed = {xs[0], other.continuous(0, 1), xs[1]};
  const Tarvik_Impl::Env& e = env.impl();
  const std::size_t owned = e.ownedObjects.size(), data = e.dataTerms.size(), composites = e.composites.size();
  EXPECT_NE(messageOf([&] { env.float_sorting(mixed); }), "(no exception)");
  EXPECT_NE(messageOf([&] { env.partial_sorting({xs[0], Term()}, 1, false); }), "(no exception)");
  EXPECT_NE(messageOf([&] { env.ith_smallest_value(0, mixed); }), "(no exception)");
  EXPECT_NE(messageOf([&] { env.ith_largest_value(xs[0], {}); }), "(no exception)");
  EXPECT_NE(messageOf([&] { env.cvar(xs, other.continuous(0, 1), true); }), "(no exception)");
  EXPECT_EQ(e.ownedObjects.size(), owned);
  EXPECT_EQ(e.dataTerms.size(), data);
  EXPECT_EQ(e.composites.size(), composites);
  // A handle outlives its environment only as a refusal.
  const Sorting s = other.float_sorting({other.continuous(0, 1)});
  other.end();
  EXPECT_NE(messageOf([&] { s.get(); }), "(no exception)");
}

// A stochastic environment with no scenarios set holds a single copy. Each accessor wrapper
// carries one scenario term, which points at that copy's output.
TEST(SortingApiTwin, AccessorWrappersCarryTheCopies) {
  Tarvik::Env env(true);
  const std::vector<Term> xs = {env.continuous(0, 10, 3.0), env.continuous(0, 10, 1.0)};
  const Sorting s = env.int_sorting(xs);
  ASSERT_EQ(s.wrapper()->copies.size(), 1u);
  const Term first = s.get(0);
  ASSERT_EQ(first.wrapper()->scenarioTerms.size(), 1u);
  EXPECT_EQ(first.wrapper()->scenarioTerms[0], s.wrapper()->copies[0]->values[0]);
  for (const Term& t : s.get_permutation_inverse()) EXPECT_EQ(t.wrapper()->scenarioTerms.size(), 1u);
  env.end();
}

}  // namespace
