/*
 * Tests the environment's settings: the seed, cleaning, seed pruning and coordination flags, the
 * 180-entry parameter table, the report setup, and the binary solution files. The parameter table
 * is read directly through `table()`. It is organised as 15 blocks of 12 slots, where the last
 * slot of each block, given by `bias()`, holds a bias and the other slots hold weights.
 * `get_parameters` prints a report, which `quietParameters` swallows so that only the returned
 * list is checked. File tests each run in a fresh `TempDir`, which lets them count exactly which
 * files were left behind after a success or a failure.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "api/handles.h"
#include "core/env.h"
#include "core/random.h"
#include "fixtures.h"
#include "terms/aggregates/random_data.h"

using test_fixtures::messageOf;
using Tarvik::Term;

namespace {

// The 180 table entries split into 15 blocks of 12.
constexpr int kBlocks = 15;
// The index of the bias slot in a block. For example, block 0 gives 11, block 3 gives 47 and block
// 5 gives 71.
int bias(int block) { return 12 * block + 11; }

// The value that `get_parameters` reports for each block's bias in a fresh environment, one entry
// per block.
const std::vector<double> freshReported = {206, 0, 0, 250, 250, 1000, 206, 75, 206, 151, 0, 250, 750, 500, 175};

// A reference into the live table, so it shows every later change. Copy it to keep a snapshot.
const std::array<double, 180>& table(const Tarvik::Env& env) { return env.impl().search.parameters.entries(); }

std::vector<double> quietParameters(const Tarvik::Env& env) {
  // Capturing stdout keeps the printed report out of the test log. The captured text is then
  // dropped.
  testing::internal::CaptureStdout();
  std::vector<double> v = env.get_parameters();
  testing::internal::GetCapturedStdout();
  return v;
}

// A directory of its own per test, removed with everything in it.
class TempDir {
 public:
  // `mkdtemp` overwrites the trailing XXXXXX in place, so it needs a writable buffer that ends in
  // a null character.
  TempDir() {
    std::string pattern = testing::TempDir() + "apiXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
  }
  ~TempDir() {
    // Only top-level entries are removed. `rmdir` fails on a non-empty directory, so a test that
    // makes subdirectories removes them itself.
    for (const std::string& f : files()) std::remove((path_ + "/" + f).c_str());
    ::rmdir(path_.c_str());
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    // Lists entries without "." and "..". If the directory cannot be opened, the list comes back
    // empty.
    if (DIR* d = ::opendir(path_.c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      ::closedir(d);
    }
    return names;
  }

 private:
  std::string path_;
};

// Binary mode keeps every byte as it is, which the byte-exact comparisons of solution files rely
// on.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The raw in-memory bytes of the doubles. The solution files compared in these tests are expected
// to match this layout exactly.
std::string doublesAsBytes(const std::vector<double>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
}

TEST(ApiSettings, SeedAndSearchSettings) {
  // The `true` flag gives the environment a `twin`, and the checks below show settings reaching it
  // too.
  Tarvik::Env env(true);
  env.seed(7);
  EXPECT_EQ(env.impl().search.seed, 7);
  EXPECT_EQ(env.impl().twin->search.seed, 7);
  // `env.seed(7)` also seeds the shared generator. Reseeding it with 7 must reproduce the same
  // draw.
  const int drawn = Tarvik_Impl::uniformInt(1000000);
  Tarvik_Impl::seedGenerator(7);
  EXPECT_EQ(Tarvik_Impl::uniformInt(1000000), drawn);

  env.clean_solution();
  EXPECT_TRUE(env.impl().search.cleanSolution);
  // With no argument, `clean_solution` counts 10.
  EXPECT_EQ(env.impl().search.cleanCount, 10);
  env.clean_solution(3);
  EXPECT_EQ(env.impl().search.cleanCount, 3);
  env.prune_seeds();
  EXPECT_TRUE(env.impl().coordination.seedPruning);
  env.do_not_prune_seeds();
  EXPECT_FALSE(env.impl().coordination.seedPruning);
  // A negative value for the initial coordination delay is stored as it is given.
  env.set_parallel_coordination_parameters(2.5, -3);
  EXPECT_EQ(env.impl().coordination.coordinationInterval, 2.5);
  EXPECT_EQ(env.impl().coordination.initialCoordinationAfter, -3.0);
  env.impl().search.evaluations = 5;
  env.impl().twin->search.evaluations = 2;
  // The evaluation count adds the twin's evaluations to the environment's own: 5 + 2 = 7.
  EXPECT_EQ(env.get_number_evaluations(), 7);
  env.end();
}

TEST(ApiParameters, FreshTableAndItsReport) {
  Tarvik::Env env;
  testing::internal::CaptureStdout();
  const std::vector<double> v = env.get_parameters();
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(v.size(), 180u);
  for (int i = 0; i < 180; ++i) {
    // In a fresh table, only the bias slots report non-zero values.
    const double expected = (i % 12 == 11) ? freshReported[static_cast<std::size_t>(i / 12)] : 0.0;
    EXPECT_EQ(v[static_cast<std::size_t>(i)], expected) << i;
  }
  // Each report entry gives the slot index, its reported value and two numbers in parentheses. The
  // first block's bias prints as `11:206(1.7346,0.15)`.
  EXPECT_EQ(printed.rfind("11:206(1.7346,0.15) 23:0(-100,1) ", 0), 0u) << printed;
  EXPECT_EQ(printed.back(), '\n');
  env.end();
}

TEST(ApiParameters, ListForms) {
  Tarvik::Env env;
  // A copy made before any change, used later to check that an empty list restores the defaults.
  const std::array<double, 180> defaults = table(env);
  // 180 values as they stand, weights too.
  std::vector<double> raw(180);
  for (int i = 0; i < 180; ++i) raw[static_cast<std::size_t>(i)] = 0.5 + i;
  // A list of exactly 180 values is installed verbatim, weights and biases alike.
  env.set_parameters(raw);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), table(env).begin()));

  // Refused lengths keep the table.
  for (std::size_t n : {1u, 179u, 181u, 190u, 192u}) {
    EXPECT_EQ(messageOf([&] { env.set_parameters(std::vector<double>(n, 1.0)); }), "Error in Parameter Structure!\n")
        << n;
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), table(env).begin())) << n;
  }

  // 191: scales of 1000 keep the weights, a bias value of 250 becomes ln 9.
  std::vector<double> scaled(191, 1000.0);
  // Positions 180 to 190 hold 11 scale values of 1000. Weights come out as given, for example slot
  // 13 keeps 13. Biases of 250 are converted.
  for (int i = 0; i < 180; ++i) scaled[static_cast<std::size_t>(i)] = (i % 12 == 11) ? 250.0 : i;
  env.set_parameters(scaled);
  EXPECT_EQ(table(env)[13], 13.0);
  EXPECT_NEAR(table(env)[bias(3)], std::log(9.0), 1e-12);
  // The 191-value form still leaves 180 parameters in use.
  EXPECT_EQ(env.impl().search.parameterCount, 180);

  env.set_parameters(std::vector<double>{});
  EXPECT_TRUE(table(env) == defaults);

  // The reported list installs itself unchanged: biases between 0 and 1000, no weights.
  const std::vector<double> reported = quietParameters(env);
  // The report form is accepted back as a raw 180-value list and reproduces itself exactly.
  env.set_parameters(reported);
  EXPECT_TRUE(std::equal(reported.begin(), reported.end(), table(env).begin()));
  env.end();
}

TEST(ApiParameters, ProbabilitySetters) {
  Tarvik::Env env;
  env.set_local_improvement_size(0.15);
  // A local improvement size of 0.15 sets the bias of both block 0 (slot 11) and block 6 (slot
  // 83).
  EXPECT_EQ(table(env)[11], 1.7346010553881064);
  EXPECT_EQ(table(env)[83], 1.7346010553881064);
  env.set_global_improvement_size(0.5);
  // The global improvement size sets block 4's bias (slot 59). A probability of 0.5 maps to 0.
  EXPECT_EQ(table(env)[59], 0.0);
  // The two exploration sizes set blocks 8 and 9. Here 0.5 maps to 0 and 0.25 maps to ln 3.
  env.set_exploration_size(0.5, 0.25);
  EXPECT_EQ(table(env)[107], 0.0);
  EXPECT_NEAR(table(env)[119], std::log(3.0), 1e-15);
  for (double p : {0.0, 1.0, 0.999999999}) {
    env.set_restart_likelihood(p);
    // Block 12's bias (slot 155) is pinned at 100 for a probability of 0 and at -100 for 1. A
    // value just under 1 also gives -100.
    EXPECT_EQ(table(env)[155], p == 0.0 ? 100.0 : -100.0) << p;
  }

  std::vector<double> halves(15, 0.5);
  // Fifteen probabilities, one per block, reset the whole table: 0.5 gives 0 in every slot,
  // weights included.
  env.set_default_parameters(halves);
  for (int i = 0; i < 180; ++i) EXPECT_EQ(table(env)[static_cast<std::size_t>(i)], 0.0) << i;
  const std::vector<double> reported = quietParameters(env);
  for (int k = 0; k < kBlocks; ++k) EXPECT_EQ(reported[static_cast<std::size_t>(bias(k))], 75.0) << k;

  // Fewer than fifteen are refused and change nothing; extras are ignored.
  EXPECT_EQ(messageOf([&] { env.set_default_parameters(std::vector<double>(14, 0.1)); }),
            "set_default_parameters needs 15 probabilities, got 14.\n");
  // The refused call left the table from the halves in place.
  EXPECT_EQ(table(env)[11], 0.0);
  std::vector<double> sixteen(16, 0.5);
  sixteen[0] = 0.15;
  // Only the first 15 values are read, so the 16th is ignored and the first (0.15) sets slot 11.
  env.set_default_parameters(sixteen);
  EXPECT_EQ(table(env)[11], 1.7346010553881064);
  env.end();
}

TEST(ApiParameters, ParameterFile) {
  TempDir dir;
  Tarvik::Env env;
  std::ostringstream text;
  for (int i = 0; i < 191; ++i) {
    // The file has 191 comma-separated values: weights of 2, biases of 500 and eleven scales of
    // 10, with a line break after every 12th value.
    const int v = i < 180 ? (i % 12 == 11 ? 500 : 2) : 10;
    text << v << (i % 12 == 11 ? "\n" : ",");
  }
  const std::string good = dir.file("good.txt");
  writeAll(good, text.str());
  env.set_parameters(good.c_str());
  EXPECT_EQ(table(env)[0], 2.0);         // weight 2 scaled by 10 x 0.1
  EXPECT_EQ(table(env)[bias(5)], 0.0);   // probability 0.5

  // A snapshot, so that all three refused files can be shown to leave the table untouched.
  const std::array<double, 180> before = table(env);
  const std::string shortFile = dir.file("short.txt");
  writeAll(shortFile, "1,2,3\n");
  EXPECT_EQ(messageOf([&] { env.set_parameters(shortFile.c_str()); }),
            "Parameter file " + shortFile + " holds 3 values; exactly 191 are needed.\n");
  const std::string missing = dir.file("missing.txt");
  EXPECT_EQ(messageOf([&] { env.set_parameters(missing.c_str()); }), "Cannot open parameter file " + missing + "\n");
  EXPECT_EQ(messageOf([&] { env.set_parameters(static_cast<const char*>(nullptr)); }),
            "Error in Env::set_parameters: No path given!\n");
  EXPECT_TRUE(table(env) == before);
  env.end();
}

TEST(ApiReports, SetReport) {
  Tarvik::Env env(true);
  Term x = env.continuous(0, 10, 2);
  Term y = x * 2;
  // `x` starts at 2, and `y` is a term computed from it.
  env.set_report(5.0, {x, y}, {"x", "twice"});
  EXPECT_EQ(env.impl().reports.reportInterval, 5.0);
  EXPECT_EQ(env.impl().reports.reportNames, (std::vector<std::string>{"x", "twice"}));
  EXPECT_EQ(env.impl().reports.reportTerms, (std::vector<Tarvik_Impl::TermWrapper*>{x.wrapper(), y.wrapper()}));

  // Refusals keep the earlier report.
  EXPECT_EQ(messageOf([&] { env.set_report(1.0, {x, y}, {"x"}); }),
            "Error in set_report! The vectors of terms and their associated IDs must have the same length!\n");
  Tarvik_Impl::Env& e = env.impl();
  test_fixtures::setScenarios(e, 3, 3);
  // `setScenarios` gives the environment scenarios, which are needed before a random-data term can
  // be built.
  Term s(Tarvik_Impl::randomData(e, std::vector<double>{1, 2, 3}));
  EXPECT_EQ(messageOf([&] { env.set_report(1.0, {x, s}, {"x", "s"}); }),
            "Error in set_report! Cannot report values of terms that represent distributions!\n");
  // Both refusals kept the earlier report: two names and interval 5.
  EXPECT_EQ(env.impl().reports.reportNames.size(), 2u);
  EXPECT_EQ(env.impl().reports.reportInterval, 5.0);

  // An interval without terms clears both lists.
  env.set_report(10.0);
  EXPECT_EQ(env.impl().reports.reportInterval, 10.0);
  EXPECT_TRUE(env.impl().reports.reportTerms.empty());
  EXPECT_TRUE(env.impl().reports.reportNames.empty());
  env.end();
}

TEST(ApiSolutionFiles, WriteThenInitializeRoundTrip) {
  TempDir dir;
  const std::string path = dir.file("solution.bin");
  Tarvik::Env empty;
  empty.write_solution(path.c_str());
  // Writing from an environment without variables creates no file at all.
  EXPECT_TRUE(dir.files().empty());  // no variables: no file

  Tarvik::Env env;
  // The third arguments are initial values, so the written point is {4, 2.5}: 16 bytes.
  env.ordinal(0, 10, 4);
  env.continuous(0, 10, 2.5);
  env.write_solution(path.c_str());
  EXPECT_EQ(readAll(path), doublesAsBytes({4.0, 2.5}));
  // The directory holds only the target, so no temporary file was left behind.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"solution.bin"}));  // no temporary left

  Tarvik::Env other;
  other.ordinal(0, 10);
  other.continuous(0, 10);
  testing::internal::CaptureStdout();
  other.initialize_solution(path.c_str());
  // `initialize_solution` prints two lines naming the path.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "reading initial solution\nREADING INITIAL FROM " + path + "\n");
  EXPECT_FALSE(other.impl().search.noInitialPoint);
  EXPECT_EQ(other.impl().search.initialPoint, (std::vector<double>{4.0, 2.5}));

  // Overwriting replaces the file as a whole.
  writeAll(path, std::string(40, 'x'));
  // A 40-byte file is replaced by exactly 16 bytes, not overwritten in part.
  env.write_solution(path.c_str());
  EXPECT_EQ(readAll(path), doublesAsBytes({4.0, 2.5}));
  empty.end();
  env.end();
  other.end();
}

// Failures raise and keep the previous state: the initial point, the old file.
TEST(ApiSolutionFiles, FailuresKeepThePreviousState) {
  TempDir dir;
  Tarvik::Env env;
  env.ordinal(0, 10, 4);
  env.continuous(0, 10, 2.5);
  const std::string good = dir.file("good.bin");
  writeAll(good, doublesAsBytes({1.0, 2.0}));
  testing::internal::CaptureStdout();
  // Installs {1, 2} as the initial point that every later failure must keep.
  env.initialize_solution(good.c_str());
  testing::internal::GetCapturedStdout();

  const std::string missing = dir.file("missing.bin");
  const std::string shortFile = dir.file("short.bin");
  writeAll(shortFile, doublesAsBytes({7.0}));
  // Whole files whose values do not fit the variables (ordinal 0..10, continuous 0..10).
  auto pointFile = [&](const char* name, double a, double b) {
    const std::string path = dir.file(name);
    writeAll(path, doublesAsBytes({a, b}));
    return path;
  };
  const std::string nan = pointFile("nan.bin", 3.0, std::nan(""));
  const std::string infinite = pointFile("inf.bin", -HUGE_VAL, 1.0);
  const std::string above = pointFile("above.bin", 3.0, 10.000001);
  const std::string fraction = pointFile("fraction.bin", 3.5, 1.0);
  struct Case {
    const char* name;
    std::string path;
    std::string message;
  };
  const std::string outside = ") lies outside the domain of its decision variable (";
  const std::vector<Case> cases = {
      {"missing", missing, "Cannot read the solution file " + missing + ": No such file or directory\n"},
      {"one double short", shortFile,
       "Cannot read the solution file " + shortFile +
           ": it holds 8 bytes, but 2 decision variables need exactly 16\n"},
      {"NaN", nan, "Cannot read the solution file " + nan + ": value 2 (nan" + outside + "not finite or out of bounds)\n"},
      {"infinity", infinite,
       "Cannot read the solution file " + infinite + ": value 1 (-inf" + outside + "not finite or out of bounds)\n"},
      {"above the bound", above,
       "Cannot read the solution file " + above + ": value 2 (10" + outside + "not finite or out of bounds)\n"},
      {"fraction for an ordinal", fraction,
       "Cannot read the solution file " + fraction + ": value 1 (3.5" + outside + "not an integer)\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(messageOf([&] { env.initialize_solution(c.path.c_str()); }), c.message) << c.name;
    // Each failure prints the two reading lines and then a third line reporting the failure.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reading initial solution\nREADING INITIAL FROM " + c.path +
                                                          "\ncould not read initial solution!\n")
        << c.name;
    EXPECT_EQ(env.impl().search.initialPoint, (std::vector<double>{1.0, 2.0})) << c.name;
    EXPECT_FALSE(env.impl().search.noInitialPoint) << c.name;
  }

  // A null path and an empty path are both refused by the reader and by the writer.
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(messageOf([&] { env.initialize_solution(path); }), "Error in Env::initialize_solution: No path given!\n");
    EXPECT_EQ(messageOf([&] { env.write_solution(path); }), "Error in Env::write_solution: No path given!\n");
  }

  // A directory that does not exist: nothing written, an error raised.
  const std::string nowhere = dir.file("absent/solution.bin");
  EXPECT_EQ(messageOf([&] { env.write_solution(nowhere.c_str()); }),
            "Cannot write the solution file " + nowhere + ": No such file or directory\n");
  // A target that cannot be replaced (a directory): the temporary is removed.
  const std::string occupied = dir.file("occupied");
  ASSERT_EQ(::mkdir(occupied.c_str(), 0700), 0);
  writeAll(occupied + "/keep", "old");
  // Only the start of the message is pinned, because the system error for replacing a directory is
  // not fixed.
  EXPECT_EQ(messageOf([&] { env.write_solution(occupied.c_str()); }).rfind("Cannot write the solution file " + occupied, 0),
            0u);
  // The directory and its contents are left intact.
  EXPECT_EQ(readAll(occupied + "/keep"), "old");
  std::remove((occupied + "/keep").c_str());
  ::rmdir(occupied.c_str());
  // Files left are good, short, nan, inf, above and fraction. The missing file was never created
  // and `occupied` has been removed.
  EXPECT_EQ(dir.files().size(), 6u);  // good.bin and the five refused files, no temporary
  env.end();
}

}  // namespace
