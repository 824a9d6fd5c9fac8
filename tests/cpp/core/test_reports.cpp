// Reports beside the progress lines, the starting-point reader and the
// operation slots that nothing calls.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/constraints.h"
#include "core/env.h"
#include "core/reports.h"
#include "core/variables.h"

#include "tests/cpp/fixtures.h"

namespace {

using test_fixtures::dataWrapper;

using DataStructures::Value;
using Tarvik_Impl::Binary;
using Tarvik_Impl::CompositeTerm;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;

// Each case sets only the names and passes values separately, and the expected text shows how
// printReport lays them out. Entries are grouped four to a tab-led line, each as "name = %f; ".
// The number of values, not names, decides how many entries print: one name with no values prints
// nothing. Nine values give lines of 4, 4 and 1, and 1e-7 prints as 0.000000 with six decimals.
TEST(PrintReport, FourEntriesToATabbedLine) {
  struct Case {
    std::vector<std::string> names;
    std::vector<double> values;
    std::string expect;
  };
  const Case cases[] = {
      {{"x"}, {}, ""},
      {{"x"}, {1}, "\tx = 1.000000; \n"},
      {{"x", "y", "z", "u"}, {1, 2.5, -3, 0}, "\tx = 1.000000; y = 2.500000; z = -3.000000; u = 0.000000; \n"},
      {{"x", "y", "z", "u", "v"},
       {1, 2.5, -3, 0, 7},
       "\tx = 1.000000; y = 2.500000; z = -3.000000; u = 0.000000; \n\tv = 7.000000; \n"},
      {{"a", "b", "c", "d", "e", "f", "g", "h", "i"},
       {1, 2, 3, 4, 5, 6, 7, 8, 1e-7},
       "\ta = 1.000000; b = 2.000000; c = 3.000000; d = 4.000000; \n"
       "\te = 5.000000; f = 6.000000; g = 7.000000; h = 8.000000; \n"
       "\ti = 0.000000; \n"},
  };
  for (const Case& c : cases) {
    // A fresh environment per case keeps one case's report names from reaching the next.
    Env env(nullptr, nullptr, false);
    env.reports.reportNames = c.names;
    // printReport writes to stdout, so the output is captured and compared as a whole string.
    testing::internal::CaptureStdout();
    env.printReport(c.values);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expect);
  }
}

// reportValues converts each reported wrapper's main term to a double: the long 3 becomes 3.0 and
// true becomes 1.0. The value planted in the twin copy must not show up.
TEST(ReportValues, ReadTheMainTermsAsDoubles) {
  Env env(nullptr, nullptr, true);
  TermWrapper* i = dataWrapper(env, Value(3L));
  TermWrapper* b = dataWrapper(env, Value(true));
  TermWrapper* r = dataWrapper(env, Value(-2.25));
  r->scenarioTerms[0]->setValue(Value(99.0));  // the twin copy is not read
  // setReport stores the interval, the terms and their names together; the interval is read back
  // on the next line.
  env.setReport(10.0, {i, b, r}, {"i", "b", "r"});
  EXPECT_EQ(env.reports.reportInterval, 10.0);
  EXPECT_EQ(env.reportValues(), (std::vector<double>{3.0, 1.0, -2.25}));
  testing::internal::CaptureStdout();
  env.printReport(env.reportValues());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\ti = 3.000000; b = 1.000000; r = -2.250000; \n");
}

// Every refused call must throw runtime_error with the exact message and leave the earlier report
// (one term "good", interval 5.0) untouched. That holds even when the bad term comes after a good
// one, so all checks run before anything is replaced.
TEST(SetReport, RefusesBadTermsWhenTheyAreRecorded) {
  Env env(nullptr, nullptr, true);
  Env other(nullptr, nullptr, false);
  TermWrapper* good = dataWrapper(env, Value(1L));
  TermWrapper* fluctuating = dataWrapper(env, Value(1L));
  // Clearing the deterministic flag makes this term count as a distribution, which setReport
  // refuses.
  fluctuating->term->deterministic = false;
  // A wrapper whose term was never set; the case after it shows a null entry gets the same
  // empty-term message.
  auto* empty = new TermWrapper(&env);
  env.setReport(5.0, {good}, {"good"});
  struct Case {
    std::vector<TermWrapper*> terms;
    std::vector<std::string> names;
    const char* error;
  };
  const Case cases[] = {
      {{good, good}, {"a"},
       "Error in set_report! The vectors of terms and their associated IDs must have the same length!\n"},
      {{good, empty}, {"a", "b"}, "Error in 'getValue()' - Term is empty.\n"},
      {{nullptr}, {"a"}, "Error in 'getValue()' - Term is empty.\n"},
      {{fluctuating}, {"a"}, "Error in set_report! Cannot report values of terms that represent distributions!\n"},
      {{dataWrapper(other, Value(1L))}, {"a"}, "Error in set_report! A term to report belongs to another environment.\n"},
  };
  for (const Case& c : cases) {
    try {
      env.setReport(1.0, c.terms, c.names);
      // Reaching this line means setReport accepted input it should have refused.
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_EQ(env.reports.reportTerms, std::vector<TermWrapper*>{good});
    EXPECT_EQ(env.reports.reportNames, std::vector<std::string>{"good"});
    EXPECT_EQ(env.reports.reportInterval, 5.0);
  }
}

// Each test gets its own directory made by mkdtemp. TearDown removes only the files written
// through write() and then the directory, so nothing else may be left in it.
class SolutionFile : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/uptarvik_solution_XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so pattern holds the created path afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  // Writes the doubles' raw bytes, 8 per value, then extraBytes zero bytes. The files below are
  // therefore 24 (exact), 16 (short), 32 (long), 27 (ragged) and 0 (empty) bytes long.
  std::string write(const std::string& name, const std::vector<double>& values, std::size_t extraBytes = 0) {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 8));
    for (std::size_t k = 0; k < extraBytes; ++k) out.put('\0');
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

// The cases fix readSolutionFile's contract for n variables. A file of exactly 8*n bytes fills the
// array and returns true, and a missing file returns false. Any other size, or a directory,
// throws. With n = 0 an empty file counts as read, while the 24-byte file throws. Every outcome
// that is not a read leaves the array unchanged.
TEST_F(SolutionFile, ReadsExactlyEightBytesPerVariableOrKeepsTheArray) {
  const std::vector<double> three = {1.5, -2.0, 1e300};
  const std::string exact = write("exact", three);
  const std::string shorter = write("short", {1.5, -2.0});
  const std::string longer = write("long", three, 8);
  const std::string ragged = write("ragged", three, 3);
  const std::string empty = write("empty", {});
  struct Case {
    const char* what;
    std::string path;
    int n;
    int outcome;  // 1 read, 0 false, -1 throws
  };
  const Case cases[] = {
      {"exact", exact, 3, 1},
      {"missing", dir_ + "/missing", 3, 0},
      {"short", shorter, 3, -1},
      {"long", longer, 3, -1},
      {"not whole doubles", ragged, 3, -1},
      {"no variables, empty file", empty, 0, 1},
      {"no variables, data", exact, 0, -1},
      {"a directory", dir_, 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Prefilled with 7s so that any partial write before a throw or false result would show.
    std::vector<double> array = {7, 7, 7};
    const std::vector<double> before = array;
    if (c.outcome < 0) {
      EXPECT_THROW(Tarvik_Impl::readSolutionFile(array.data(), c.n, c.path.c_str()), std::runtime_error);
      EXPECT_EQ(array, before);
    } else if (c.outcome == 0) {
      EXPECT_FALSE(Tarvik_Impl::readSolutionFile(array.data(), c.n, c.path.c_str()));
      EXPECT_EQ(array, before);
    } else {
      EXPECT_TRUE(Tarvik_Impl::readSolutionFile(array.data(), c.n, c.path.c_str()));
      // With zero variables nothing is copied, so the array must still hold the 7s.
      EXPECT_EQ(array, c.n == 0 ? before : three);
    }
  }
}

// Returns the sum of its operands, but misses every change after the first
// evaluation: the incremental and full passes disagree.
class Stale : public CompositeTerm {
 public:
  // Starts from the operand's value at construction, so the first evaluation is correct.
  Stale(Env* env, Term* a) : CompositeTerm(env, {a}, Value(0.0)) { initValue(operands[0]->current); }
  // Without force the old value is returned and the operand's change is ignored. That makes an
  // incremental pass disagree with a full recompute.
  Value update(bool force) override {
    // Cleared on every call, including the forced one.
    changedPositions.clear();
    if (force) storeValue(operands[0]->current);
    return current;
  }
  // The full pass forces a fresh read of the operand and then notifies dependants, so only this
  // path sees the new operand value.
  Value recompute() override {
    const Value v = update(true);
    notifyChange();
    return v;
  }
};

TEST(SafeEvalcheck, AgreesOnASoundModelAndNamesATermThatDisagrees) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = env.addVariable(0, true, 0, 10, 5);
  TermWrapper* k = env.addVariable(1, true, 0, 10, 5);
  // The term is not kept here; the checks below only read x and k.
  new Binary(&env, Binary::Difference, x->term, k->term);
  testing::internal::CaptureStdout();
  // On a sound model safeEvalcheck returns true and prints only its header.
  EXPECT_TRUE(env.safeEvalcheck());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\nrunning safeEvalcheck\n");
  EXPECT_NE(k->term->current.getLong(), 5);  // moved to a neighbour

  // Adding a term whose incremental and full results differ makes the check fail. The check then
  // prints that term's index followed by ": incremental".
  auto* stale = new Stale(&env, x->term);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(env.safeEvalcheck());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("term " + std::to_string(stale->index) + ": incremental"), std::string::npos) << out;
}

TEST(ConstraintWeights, BuildGrowHalveAndReset) {
  Env env(nullptr, nullptr, false);
  EXPECT_FALSE(env.buildWeightedPenalty());
  TermWrapper* x = env.addVariable(0, true, 0, 10, 0);
  TermWrapper* one = dataWrapper(env, Value(1.0));
  env.enforceLeq(x, one, "");  // x <= 1
  env.enforceGeq(x, one, "");  // x >= 1
  ASSERT_TRUE(env.buildWeightedPenalty());
  ASSERT_NE(env.penalty.weightedPenalty, nullptr);
  EXPECT_EQ(env.penalty.constraintWeights, (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(env.penalty.weightTotal, 2.0);
  // Needed before evaluatePenalty can be called on a point.
  env.prepare();
  // x = 0 breaks only the second constraint.
  const double point[] = {0.0};
  // The broken constraint's raw penalty, used below as the unweighted reference for x = 0.
  const double broken = env.posted.constraints[1]->term->current.toDouble();
  EXPECT_DOUBLE_EQ(env.evaluatePenalty(point, false), broken);
  env.updateConstraintWeights();
  EXPECT_DOUBLE_EQ(env.penalty.constraintWeights[0], 1.0);
  EXPECT_DOUBLE_EQ(env.penalty.constraintWeights[1], 1.03);
  env.applyConstraintWeights();
  EXPECT_DOUBLE_EQ(env.evaluatePenalty(point, false), 1.03 * broken);
  env.halveConstraintWeights();
  EXPECT_DOUBLE_EQ(env.penalty.weightTotal, 0.5 + 0.515);
  env.resetConstraintWeights();
  EXPECT_EQ(env.penalty.weightTotal, 2.0);
  EXPECT_DOUBLE_EQ(env.evaluatePenalty(point, false), broken);
}

}  // namespace
