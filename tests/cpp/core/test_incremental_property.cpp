// Randomised check of incremental evaluation: random term graphs over every
// term class of the core, random changes of one or two leaves, operands of
// collections switched off and on, terms frozen and thawed, references
// re-pointed. After every drain each term must hold what a full evaluation
// from its operands' values, as last announced to it, gives: number,
// undefined flag and kind.
// (Checking term by term keeps rounding differences of incremental sums from
// being magnified by discontinuous functions further up.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "core/binary.h"
#include "core/collections.h"
#include "core/data_terms.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/term_wrapper.h"
#include "core/unary.h"

namespace {

using DataStructures::Value;
using namespace Tarvik_Impl;

enum class Kind { LongLeaf, RealLeaf, BoolLeaf, Constant, Binary, Unary, Sum, Prod, Min, And, Or, Deref };

struct Node {
  Kind kind = Kind::Binary;
  int code = 0;
  std::vector<int> operands;
  std::vector<bool> active;  // collections: which positions take part
  Value value;               // leaves and constants
  int target = -1;           // Deref: designated node
  int levelBound = 0;        // Deref
};

// What the parents of a term were last told: a real value may since have
// drifted by less than the notification threshold.
Value announcedValue(const Term& t) {
  Value v = t.current;
  if (v.isDouble()) v.setDouble(t.announced);
  return v;
}

Node constantNode(const Value& v) {
  Node n;
  n.kind = Kind::Constant;
  n.value = v;
  return n;
}

bool isLeaf(Kind k) { return k == Kind::LongLeaf || k == Kind::RealLeaf || k == Kind::BoolLeaf; }
bool isCollection(Kind k) {
  return k == Kind::Sum || k == Kind::Prod || k == Kind::Min || k == Kind::And || k == Kind::Or;
}

// A model description that can be built into any environment.
struct Model {
  std::vector<Node> nodes;

  struct Built {
    std::unique_ptr<Env> env;
    std::vector<Term*> terms;
    std::vector<TermWrapper*> wrappers;
    std::vector<ReferenceTerm*> references;
  };

  Built build() const {
    Built b;
    b.env = std::make_unique<Env>(nullptr, nullptr, false);
    Env* env = b.env.get();
    b.references.assign(nodes.size(), nullptr);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const Node& n = nodes[i];
      std::vector<Term*> ops;
      for (int o : n.operands) ops.push_back(b.terms[o]);
      Term* t = nullptr;
      switch (n.kind) {
        case Kind::LongLeaf:
        case Kind::RealLeaf:
        case Kind::BoolLeaf: t = new MutableData(env, 0, n.value); break;
        case Kind::Constant: t = new ConstantData(env, n.value); break;
        case Kind::Binary: t = new Binary(env, n.code, ops[0], ops[1]); break;
        case Kind::Unary: t = new Unary(env, n.code, ops[0]); break;
        case Kind::Sum: t = new Sum(env, ops); break;
        case Kind::Prod: t = new Prod(env, ops); break;
        case Kind::Min: t = new MinTerm(env, ops); break;
        case Kind::And: t = new AndTerm(env, ops); break;
        case Kind::Or: t = new OrTerm(env, ops); break;
        case Kind::Deref: {
          auto* ref = new ReferenceTerm(env, 0, 0, b.wrappers[n.target]);
          b.references[i] = ref;
          t = new Tarvik_Impl::Deref(env, ref, true, n.levelBound, 0);
          break;
        }
      }
      auto* w = new TermWrapper(env);
      w->term = t;
      b.terms.push_back(t);
      b.wrappers.push_back(w);
    }
    env->prepare();
    return b;
  }

  // The node built afresh over constants holding the operands' current
  // values, with the same memberships, forced through a full pass.
  Value fullEvaluation(std::size_t i, const Built& live, bool announced) const {
    const Node& n = nodes[i];
    if (n.kind == Kind::Deref)
      return announced ? announcedValue(*live.terms[n.target]) : live.terms[n.target]->current;
    Model single;
    std::vector<int> operandNodes;
    for (int o : n.operands) {
      operandNodes.push_back(static_cast<int>(single.nodes.size()));
      const Term& operand = *live.terms[o];
      single.nodes.push_back(constantNode(announced ? announcedValue(operand) : operand.current));
    }
    Node copy = n;
    copy.operands = operandNodes;
    single.nodes.push_back(copy);
    Built b = single.build();
    auto* composite = dynamic_cast<Composite*>(b.terms.back());
    if (isCollection(n.kind)) {
      auto* dyn = dynamic_cast<DynamicObject*>(composite);
      for (std::size_t p = 0; p < n.active.size(); ++p)
        if (!n.active[p]) dyn->deactivate(static_cast<int>(p));
    }
    composite->detachOperands();
    composite->attachOperands();
    b.env->propagate();
    return b.terms.back()->current;
  }
};

// Sums keep their rounding error below 1e-9 of the magnitudes summed
// (`scale`), which a total that cancels may lie far below.
bool sameNumber(double a, double b, double scale = 0.0) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= 2e-9 * std::max({1.0, std::fabs(a), std::fabs(b), scale});
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  // Leaf values keep their kind and move by at least 1/8, so every change
  // propagates; reals are multiples of 1/8, so their sums are exact.
  Value leafValue(Kind k) {
    switch (k) {
      case Kind::LongLeaf: return Value(static_cast<long>(pick(9) - 4));
      case Kind::RealLeaf: return Value((pick(41) - 20) / 8.0);
      default: return Value(chance(0.5));
    }
  }

  Model randomModel(int leafCount, int compositeCount) {
    Model m;
    const Kind leafKinds[] = {Kind::LongLeaf, Kind::RealLeaf, Kind::BoolLeaf};
    for (int i = 0; i < leafCount; ++i) {
      Node n;
      n.kind = leafKinds[pick(3)];
      n.value = leafValue(n.kind);
      m.nodes.push_back(n);
    }
    m.nodes.push_back(constantNode(Value(2L)));
    m.nodes.push_back(constantNode(Value(0.5)));
    std::vector<int> levels(m.nodes.size(), 0);
    for (int i = 0; i < compositeCount; ++i) {
      const int existing = static_cast<int>(m.nodes.size());
      // Prefer recent terms as operands, so the graph grows deep.
      auto operand = [&] { return chance(0.6) ? existing - 1 - pick(std::min(existing, 6)) : pick(existing); };
      Node n;
      int level = 0;
      switch (pick(8)) {
        case 0:
        case 1:
          n.kind = Kind::Binary;
          n.code = pick(20);
          n.operands = {operand(), operand()};
          break;
        case 2:
          n.kind = Kind::Unary;
          n.code = pick(18);
          n.operands = {operand()};
          break;
        case 7:
          n.kind = Kind::Deref;
          n.target = pick(existing);
          n.levelBound = *std::max_element(levels.begin(), levels.end());
          level = n.levelBound + 1;
          break;
        default: {
          const Kind kinds[] = {Kind::Sum, Kind::Prod, Kind::Min, Kind::And, Kind::Or};
          n.kind = kinds[pick(5)];
          const int count = 1 + pick(5);
          for (int k = 0; k < count; ++k) n.operands.push_back(operand());
          n.active.assign(n.operands.size(), true);
        }
      }
      for (int o : n.operands) level = std::max(level, levels[o] + 1);
      levels.push_back(level);
      m.nodes.push_back(n);
    }
    return m;
  }

 private:
  std::mt19937 rng_;
};

std::string describe(const Value& v) {
  std::ostringstream out;
  out << v;
  if (v.isDouble()) out << " = " << std::setprecision(17) << v.toDouble();
  return out.str();
}

// With nearTies, operands within 1e-7 of each other may hold a minimum's
// place by the order they were met in, as the minimum's own rule allows.
bool agrees(const Node& n, const Value& got, const Value& want, const Model::Built& live, bool announced,
            bool nearTies = false) {
  if (n.kind == Kind::Min && want.toDouble() < 1e20) {
    // Among operands within 1e-7 of the least, the first one met keeps the
    // place, and the minimum carries its flag and kind.
    bool attained = false;
    for (std::size_t p = 0; p < n.operands.size(); ++p) {
      const Term& operand = *live.terms[n.operands[p]];
      const Value v = announced ? announcedValue(operand) : operand.current;
      attained = attained || (n.active[p] && v.undefined == got.undefined && v.isDouble() == got.isDouble() &&
                              sameNumber(v.toDouble(), got.toDouble()));
    }
    const double apart = std::fabs(got.toDouble() - want.toDouble());
    return attained && (sameNumber(got.toDouble(), want.toDouble()) ||
                        (nearTies && apart <= 1e-7 * std::max(1.0, std::fabs(want.toDouble()))));
  }
  // A product's ratio updates may leave it real until its next full pass.
  const bool sameKind = n.kind == Kind::Prod || got.isDouble() == want.isDouble();
  double scale = 0.0;
  for (std::size_t p = 0; p < n.operands.size() && n.kind == Kind::Sum; ++p) {
    const Term& operand = *live.terms[n.operands[p]];
    if (n.active[p]) scale += std::fabs((announced ? announcedValue(operand) : operand.current).toDouble());
  }
  // The number of an undefined value is only a placeholder.
  return (got.undefined == 1) == (want.undefined == 1) &&
         (want.undefined == 1 || (sameNumber(got.toDouble(), want.toDouble(), scale) && sameKind));
}

void expectEveryTermCurrent(const Model& m, const Model::Built& live, const std::string& context,
                            bool nearTies = false) {
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    const Node& n = m.nodes[i];
    if (isLeaf(n.kind) || n.kind == Kind::Constant) continue;
    const Value& got = live.terms[i]->current;
    // An operand may have drifted below the threshold since it last told this
    // term, so the term may have read either number.
    const Value want = m.fullEvaluation(i, live, false);
    const bool same = agrees(n, got, want, live, false, nearTies) ||
                      agrees(n, got, m.fullEvaluation(i, live, true), live, true, nearTies);
    std::ostringstream operandsText;
    for (int o : n.operands) operandsText << " " << describe(live.terms[o]->current) << ";";
    ASSERT_TRUE(same) << context << ": node " << i << " (kind " << static_cast<int>(n.kind) << ", code " << n.code
                      << ") holds " << describe(got) << " but its operands" << operandsText.str() << " give "
                      << describe(want);
  }
}

// A term whose parents were not told its number is listed with its
// environment, so that an exact evaluation can reach it without a scan.
void expectEveryLagListed(const Model::Built& live, const std::string& context) {
  for (std::size_t i = 0; i < live.terms.size(); ++i) {
    const Term* t = live.terms[i];
    if (t->parents.count == 0 || !t->lagsAnnounced()) continue;
    const auto slot = static_cast<std::size_t>(t->heldBackSlot);
    ASSERT_TRUE(live.env->heldBackIncomplete || (slot < live.env->heldBack.size() && live.env->heldBack[slot] == t))
        << context << ": node " << i << " holds " << t->current.toDouble() << " but told " << t->announced
        << " and is not listed";
  }
}

// Passing on what was listed leaves every term at its exact value.
void expectExactAfterPassingOn(const Model& m, Model::Built& live, const std::string& context) {
  live.env->passOnHeldBack();
  live.env->forceNotify = true;
  live.env->propagate();
  live.env->forceNotify = false;
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    const Term* t = live.terms[i];
    const double now = t->current.toDouble();
    if (t->parents.count == 0 || std::isnan(now)) continue;
    ASSERT_TRUE(now == t->announced && !t->unannounced) << context << ": node " << i << " still lags after passing on";
  }
  expectEveryTermCurrent(m, live, context + " (passed on)", true);
}

class IncrementalProperty : public ::testing::TestWithParam<unsigned> {};

// Random moves over a random graph. Nudging, leaves also move by less than
// the notification threshold: terms may then lag by up to that much, so what
// is checked is that every lag is listed and that passing the list on leaves
// every term at the value of its operands.
void runRandomSteps(unsigned seed, bool nudging) {
  Generator gen(seed);
  Model m = gen.randomModel(8, 40);
  Model::Built live = m.build();
  expectEveryTermCurrent(m, live, "after construction");

  std::vector<int> leaves, collections, derefs, composites;
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    const Kind k = m.nodes[i].kind;
    if (isLeaf(k)) leaves.push_back(static_cast<int>(i));
    if (isCollection(k)) collections.push_back(static_cast<int>(i));
    if (k == Kind::Deref) derefs.push_back(static_cast<int>(i));
    if (!isLeaf(k) && k != Kind::Constant) composites.push_back(static_cast<int>(i));
  }

  auto changeLeaves = [&] {
    const int count = 1 + gen.pick(2);
    for (int c = 0; c < count; ++c) {
      const int leaf = leaves[gen.pick(static_cast<int>(leaves.size()))];
      Value v = gen.leafValue(m.nodes[leaf].kind);
      m.nodes[leaf].value = v;
      live.terms[leaf]->setValue(v);
    }
  };

  // Changes below the notification threshold, drawn apart so that the
  // graphs and moves above stay what they were.
  std::vector<int> realLeaves;
  for (int leaf : leaves)
    if (m.nodes[leaf].kind == Kind::RealLeaf) realLeaves.push_back(leaf);
  std::mt19937 nudges(seed);
  auto nudgeLeaf = [&] {
    if (realLeaves.empty()) return;
    const int leaf = realLeaves[nudges() % realLeaves.size()];
    const double step = 3e-9 * (1.0 + static_cast<double>(nudges() % 3)) * (nudges() % 2 == 0 ? 1.0 : -1.0);
    const Value v(m.nodes[leaf].value.toDouble() + step);
    m.nodes[leaf].value = v;
    live.terms[leaf]->setValue(v);
  };

  for (int step = 0; step < 150; ++step) {
    std::ostringstream context;
    context << "seed " << seed << " step " << step;
    if (nudging && nudges() % 3 == 0) nudgeLeaf();
    const int action = gen.pick(10);
    if (action < 6) {
      changeLeaves();
    } else if (action < 8 && !collections.empty()) {
      const int c = collections[gen.pick(static_cast<int>(collections.size()))];
      Node& n = m.nodes[c];
      const int p = gen.pick(static_cast<int>(n.operands.size()));
      auto* dyn = dynamic_cast<DynamicObject*>(live.terms[c]);
      context << " (switched position " << p << " of node " << c << ")";
      if (n.active[p]) dyn->deactivate(p); else dyn->activate(p);
      n.active[p] = !n.active[p];
      if (gen.chance(0.5)) changeLeaves();
    } else if (action == 8 && !derefs.empty()) {
      const int d = derefs[gen.pick(static_cast<int>(derefs.size()))];
      // Any node built before the dereference lies within its level bound.
      const int target = gen.pick(d);
      context << " (re-pointed node " << d << ")";
      m.nodes[d].target = target;
      live.references[d]->toggleChangeFlag(live.wrappers[target]);
    } else if (!composites.empty()) {
      // Freeze a composite, let the model move under it, then thaw it.
      const int c = composites[gen.pick(static_cast<int>(composites.size()))];
      auto* composite = dynamic_cast<Composite*>(live.terms[c]);
      context << " (froze node " << c << ")";
      composite->detachOperands();
      changeLeaves();
      live.env->propagate();
      composite->attachOperands();
    }
    live.env->propagate();
    if (!nudging) {
      expectEveryTermCurrent(m, live, context.str());
      continue;
    }
    expectEveryLagListed(live, context.str());
    if (nudges() % 5 == 0) expectExactAfterPassingOn(m, live, context.str());
  }
}

TEST_P(IncrementalProperty, EveryTermAgreesWithAFullEvaluation) { runRandomSteps(GetParam(), false); }

TEST_P(IncrementalProperty, EveryLagIsListedAndPassingItOnLeavesNoneBehind) { runRandomSteps(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(RandomGraphs, IncrementalProperty, ::testing::Range(1u, 201u));

}  // namespace
