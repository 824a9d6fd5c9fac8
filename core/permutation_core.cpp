/*
 * Validates and builds permutation groups for an environment and reads them back for the search.
 * buildPermutationGroup checks the initial order first, then buildInto creates one inverse data
 * term per item and one position variable per position, and appends both lists to env.permutations
 * as the next group. If the build fails part-way, everything created since a build mark is rolled
 * back and the exception is passed on. The Env methods read the registry: group sizes, the current
 * item at each position with its inverse, and whether a candidate point places every item of every
 * group exactly once.
 */
#include "core/permutation_core.h"

#include <algorithm>
#include <stdexcept>

#include "core/env.h"
#include "core/messages.h"
#include "core/stop_query.h"
#include "core/variables.h"

namespace Tarvik_Impl {

using DataStructures::Value;
using Dialectic::Variable;

// An empty order or n <= 0 passes without checks. Example: n = 3 with {2, 0, 2} fails at the
// second 2 with permutationRepeat.
void checkPermutationOrder(int n, const std::vector<long>& initialOrder) {
  if (initialOrder.empty() || n <= 0) return;
  if (static_cast<long>(initialOrder.size()) != n)
    throw std::runtime_error(messages::permutationLength);
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  for (const long v : initialOrder) {
    // The range test comes before seen[v] so that the index is always valid.
    if (v < 0 || v >= n) throw std::runtime_error(messages::permutationRange);
    if (seen[v]) throw std::runtime_error(messages::permutationRepeat);
    seen[v] = 1;
  }
}

namespace {

void buildInto(Env& env, int n, const std::vector<long>& initialOrder, double transitionLevel,
               PermutationGroup& result) {
  env.permutations.maxPermutationSize = std::max(env.permutations.maxPermutationSize, n);

  // The index this group will get: one inverse list has been pushed for each earlier group.
  const int g = static_cast<int>(env.permutations.permutationInverses.size());
  // The item at a position: the identity when no order is given.
  const auto itemAt = [&](int position) { return initialOrder.empty() ? position : initialOrder[position]; };
  result.group = g;
  result.inverses.assign(static_cast<std::size_t>(n), nullptr);
  BuildPoll poll;
  for (int i = 0; i < n; ++i) {
    poll.tick();
    auto* w = new TermWrapper(&env);
    w->term = new MutableData(&env, 0, Value(static_cast<long>(i)));
    if (env.twin) {
      w->scenarioTerms.push_back(new MutableData(env.twin.get(), 0, Value(static_cast<long>(i))));
      env.registerWrapper(w);
    }
    // Position i holds item itemAt(i), so that item's inverse term holds i. Example: order {2, 0,
    // 1} gives inverses[2] = 0, inverses[0] = 1 and inverses[1] = 2. Because the order was checked
    // to be a permutation, every slot is filled exactly once.
    result.inverses[itemAt(i)] = w;
  }
  env.permutations.permutationInverses.push_back(result.inverses);

  result.positions.reserve(static_cast<std::size_t>(n));
  // A single list of items, shared by all positions of the group.
  const Dialectic::ValueList items = Dialectic::ValueList::upTo(n);
  for (int i = 0; i < n; ++i) {
    poll.tick();
    // Position i starts holding item itemAt(i) and is tied to group g.
    result.positions.push_back(env.newPermutationVariable(items, g, i, itemAt(i), transitionLevel));
  }
  env.permutations.permutationPositions.push_back(result.positions);
}

}  // namespace

PermutationGroup buildPermutationGroup(Env& env, int n, const std::vector<long>& initialOrder,
                                       double transitionLevel) {
  // The order is checked before anything is created, so a bad order throws with no side effects.
  checkPermutationOrder(n, initialOrder);
  PermutationGroup result;
  // Nothing is recorded here, so group stays -1 and both lists stay empty.
  if (n < 2) return result;
  // The mark is taken before the first creation, so rollBack removes everything buildInto made.
  const BuildMark mark = env.buildMark();
  try {
    buildInto(env, n, initialOrder, transitionLevel, result);
  } catch (...) {
    // Out of memory part-way: nothing of the group may stay behind.
    env.rollBack(mark);
    throw;
  }
  return result;
}

// ---- Slots of the search interface ----

std::vector<int> Env::permutationSizes() {
  std::vector<int> sizes;
  sizes.reserve(permutations.permutationPositions.size());
  for (const auto& group : permutations.permutationPositions) sizes.push_back(static_cast<int>(group.size()));
  return sizes;
}

void Env::getPermutations(std::vector<std::vector<int>>& positions, std::vector<std::vector<int>>& inverses) {
  const std::size_t groups = permutations.permutationPositions.size();
  positions.resize(groups);
  inverses.resize(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    const auto& members = permutations.permutationPositions[g];
    const int n = static_cast<int>(members.size());
    positions[g].resize(members.size());
    inverses[g].resize(members.size());
    for (int j = 0; j < n; ++j) {
      // With a twin, the value is read from the first scenario term instead of the main term.
      const Term* t = twin ? members[j]->firstScenarioTerm() : members[j]->term;
      const long v = t->current.toLong();
      positions[g][j] = static_cast<int>(v);
      // A position changed outside the search's moves may name no item.
      if (v >= 0 && v < n) inverses[g][v] = j;
    }
  }
}

bool Env::isPermutationFeasible(const double* point) {
  // With no groups, every point is feasible.
  if (permutations.permutationPositions.empty()) return true;
  // Offsets of each group's items in one flag array.
  std::vector<std::size_t> offset(permutations.permutationPositions.size() + 1, 0);
  // Example: groups of sizes 3 and 2 give offsets 0, 3, 5 and five flags.
  for (std::size_t g = 0; g < permutations.permutationPositions.size(); ++g)
    offset[g + 1] = offset[g] + permutations.permutationPositions[g].size();
  std::vector<char> seen(offset.back(), 0);
  std::vector<int> placed(permutations.permutationPositions.size(), 0);
  // Each position's item (truncated) must be one of its group's, and no
  // item may come twice.
  const auto place = [&](const Variable& r, double x) {
    // Variables that are not permutation positions are ignored.
    if (r.kind != Variable::PermutationPosition) return true;
    // A position in no group is not checked.
    if (r.group < 0 || r.group >= static_cast<int>(permutations.permutationPositions.size())) return true;
    const std::size_t g = static_cast<std::size_t>(r.group);
    const double n = static_cast<double>(permutations.permutationPositions[g].size());
    // Any x in (-1, n) truncates to an item 0..n-1. For example, -0.5 becomes item 0.
    if (!(x > -1.0 && x < n)) return false;  // no item of the group (NaN included)
    char& flag = seen[offset[g] + static_cast<std::size_t>(static_cast<int>(x))];
    if (flag) return false;
    flag = 1;
    ++placed[g];
    return true;
  };
  for (std::size_t i = 0; i < variables.size(); ++i)
    if (!place(variables[i]->variable, point[i])) return false;
  // A frozen member is not in the point: it keeps the item it holds.
  for (const auto& entry : choice.frozenVariables)
    if (entry.second != nullptr && !place(entry.second->variable, entry.first->current.toDouble())) return false;
  // Duplicates were already rejected, so a full count means each item appears once. A group member
  // that is neither in the point nor frozen leaves its group short.
  for (std::size_t g = 0; g < permutations.permutationPositions.size(); ++g)
    if (placed[g] != static_cast<int>(permutations.permutationPositions[g].size())) return false;
  return true;
}

}  // namespace Tarvik_Impl
