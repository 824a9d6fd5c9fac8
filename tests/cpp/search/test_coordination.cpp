// Cooperating processes: exchange records, the exchange directory, the
// choice and checks of peer records, the timers and the sibling tools.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/globals.h"
#include "core/operators.h"
#include "core/permutation_core.h"
#include "core/random.h"
#include "core/variables.h"
#include "fixtures.h"
#include "search/context.h"
#include "search/coordination.h"
#include "search/optimize.h"
#include "search_fixture.h"

using Dialectic::Counter;

namespace {

namespace fs = std::filesystem;
using DataStructures::Value;
using Tarvik_Impl::Binary;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;

// Quiet NaN and infinity are used to corrupt single fields of peer records and domain checks, so
// each test can show that a non-finite value is refused.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A fresh directory under /tmp, removed (symlinks not followed) at the end.
struct TempDir {
  // The absolute path that mkdtemp filled in; every file the tests create lives below it.
  std::string path;
  // mkdtemp replaces the six X's in place, so the name must be a writable char array and not a
  // string literal. Throwing on failure keeps a test from running in a directory that does not
  // exist.
  TempDir() {
    char name[] = "/tmp/uptarvik-coordXXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = name;
  }
  // The error_code overload keeps the destructor from throwing, including while a failed assertion
  // unwinds the test.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  // Joins a name onto the directory with one slash, so dir / "in.file" gives "<path>/in.file".
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Sets (or unsets, for nullptr) TarvikPath for one scope.
struct TarvikPathAs {
  // The previous value and whether there was one, so the destructor can tell "unset" apart from
  // "set to an empty string", which is its own case at 457.
  std::string old;
  bool had;
  // The getenv pointer is copied into old before setenv or unsetenv runs, because those calls may
  // invalidate it.
  explicit TarvikPathAs(const char* value) {
    const char* before = std::getenv("TarvikPath");
    had = before != nullptr;
    if (had) old = before;
    if (value != nullptr)
      ::setenv("TarvikPath", value, 1);
    else
      ::unsetenv("TarvikPath");
  }
  // Nested scopes (467, 470) are destroyed in reverse order, so each one restores what the scope
  // before it had set.
  ~TarvikPathAs() {
    if (had)
      ::setenv("TarvikPath", old.c_str(), 1);
    else
      ::unsetenv("TarvikPath");
  }
};

// Truncates, so writing the in file again replaces the earlier records instead of adding to them.
void writeBytes(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Writes the doubles in their native byte form. extraBytes appends filler bytes that make a
// partial record at the end: 12 doubles plus 3 bytes gives a 99-byte file.
void writeDoubles(const std::string& path, const std::vector<double>& values, std::size_t extraBytes = 0) {
  std::string bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
  bytes.append(extraBytes, '\x7f');
  writeBytes(path, bytes.data(), bytes.size());
}

// Keeps only whole doubles and drops any trailing bytes. A file that cannot be opened gives an
// empty vector.
std::vector<double> readAllDoubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> values(bytes.size() / sizeof(double));
  std::copy(bytes.data(), bytes.data() + values.size() * sizeof(double), reinterpret_cast<char*>(values.data()));
  return values;
}

// lstat does not follow a symlink, so a link counts as existing even when its target is gone, and
// nothing behind the link is touched.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Sorted, so comparisons with the expected name lists do not depend on the order the directory
// lists its entries.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Exchange files ----

TEST(ExchangeFiles, RecordRoundTripAndWholeRecordsOnly) {
  TempDir dir;
  const std::string path = dir / "out_0.file";
  const std::vector<double> record = {3.0, 1.5, -2.0, 7.0, 0.0, -12.25};
  ASSERT_TRUE(Dialectic::writeExchangeRecord(record.data(), record.size(), path));
  EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"out_0.file"});  // no temporary left
  std::vector<std::vector<double>> records;
  // The record length is given as a count of doubles: 6 here, read back as one whole record.
  ASSERT_TRUE(Dialectic::readDoubleRecords(records, record.size(), path));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], record);

  // 12 doubles and 3 bytes read as records of 5: two records, the rest ignored.
  std::vector<double> twelve(12);
  for (int i = 0; i < 12; ++i) twelve[i] = i;
  writeDoubles(dir / "in.file", twelve, 3);
  // One entry is already present, so the two records read below land at indices 1 and 2, which
  // shows the reader appends rather than clears.
  records.assign(1, {42.0});  // appended to
  // 99 bytes in records of 5 doubles (40 bytes each) holds two whole records in 80 bytes; the last
  // 19 bytes are ignored.
  ASSERT_TRUE(Dialectic::readDoubleRecords(records, 5, dir / "in.file"));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1], (std::vector<double>{0, 1, 2, 3, 4}));
  EXPECT_EQ(records[2], (std::vector<double>{5, 6, 7, 8, 9}));

  records.clear();
  // Four doubles are fewer than one record of five, so the read fails and nothing is appended.
  writeDoubles(dir / "short", {1, 2, 3, 4});
  EXPECT_FALSE(Dialectic::readDoubleRecords(records, 5, dir / "short"));
  EXPECT_FALSE(Dialectic::readDoubleRecords(records, 5, dir / "missing"));
  EXPECT_TRUE(records.empty());
}

TEST(ExchangeFiles, UnwritableOrFollowedPlacesAreSkipped) {
  TempDir dir, outside;
  const double record[3] = {0.0, 1.0, 2.0};
  // A directory that does not exist: nothing written, no error.
  EXPECT_FALSE(Dialectic::writeExchangeRecord(record, 3, dir / "nowhere/out_1.file"));
  // No directory was created on the way either.
  EXPECT_TRUE(namesIn(dir.path).empty());

  // A search directory that is a symlink is not written through.
  ASSERT_EQ(::symlink(outside.path.c_str(), (dir / "linked").c_str()), 0);
  EXPECT_FALSE(Dialectic::writeExchangeRecord(record, 3, dir / "linked/out_1.file"));
  EXPECT_TRUE(namesIn(outside.path).empty());

  // An in file that is a symlink or a FIFO is not read (and never blocks).
  writeDoubles(outside / "records", {1, 2, 3});
  // The link points at a regular file holding a valid 3-double record, so refusing it shows that
  // the link itself is the reason.
  ASSERT_EQ(::symlink((outside / "records").c_str(), (dir / "in.file").c_str()), 0);
  // A FIFO with no writer would block an ordinary read-mode open; the read below returns false at
  // once.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::vector<std::vector<double>> records;
  EXPECT_FALSE(Dialectic::readDoubleRecords(records, 3, dir / "in.file"));
  EXPECT_FALSE(Dialectic::readDoubleRecords(records, 3, dir / "fifo"));
  writeDoubles(outside / "in.file", {1, 2, 3});
  // A regular in file reached through a symlinked directory is refused as well.
  EXPECT_FALSE(Dialectic::readDoubleRecords(records, 3, dir / "linked/in.file"));
  EXPECT_TRUE(records.empty());
  // The same file read directly is accepted, so the refusals above come from the links and the
  // FIFO, not from the content.
  EXPECT_TRUE(Dialectic::readDoubleRecords(records, 3, outside / "in.file"));
}

// ---- Directories ----

TEST(ExchangeDirectories, TarvikPathMustNameAnAbsoluteDirectory) {
  TempDir dir;
  writeBytes(dir / "plain", "x", 1);
  // value nullptr stands for an unset variable. expected is a fragment that the thrown message
  // must contain.
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {nullptr, "it is not set"},
      {"relative/dir", "an absolute path"},
      {"", "an absolute path"},
      {"/no/such/uptarvik/dir", "existing directory"},
  };
  for (const Case& c : cases) {
    TarvikPathAs scope(c.value);
    // messageOf returns "(no exception)" when nothing throws, and that contains none of the
    // fragments, so a missing throw fails the check.
    EXPECT_NE(test_fixtures::messageOf([] { Dialectic::coordinationBaseDirectory(); }).find(c.expected),
              std::string::npos)
        << (c.value ? c.value : "(unset)");
  }
  const std::string plain = dir / "plain";
  TarvikPathAs file(plain.c_str());
  // setUpCoordination refuses a regular file with the same message as a path that does not exist.
  EXPECT_NE(test_fixtures::messageOf([] { Dialectic::setUpCoordination(1, 7, 1, 1); }).find("existing directory"),
            std::string::npos);
  TarvikPathAs good(dir.path.c_str());
  // A usable directory is returned exactly as given.
  EXPECT_EQ(Dialectic::coordinationBaseDirectory(), dir.path);
}

TEST(ExchangeDirectories, ProcessZeroCreatesPrivateDirectoriesAndClearsOnlyOwnFiles) {
  TempDir base, outside;
  TarvikPathAs scope(base.path.c_str());
  // Under umask 022 a default mkdir would give 0755, so the 0700 checked below must be set by the
  // code itself. The old mask is restored at the end.
  const mode_t mask = ::umask(022);
  // The directory is base/tmp/<run>/TarvikLS_<a>_<b>, built from the last three arguments: run 7
  // and 1, 1 here.
  const Dialectic::ExchangePaths p = Dialectic::setUpCoordination(0, 7, 1, 1);
  EXPECT_EQ(p.runDirectory, base.path + "/tmp/7/TarvikLS_1_1");
  EXPECT_EQ(p.outPath, base.path + "/tmp/7/TarvikLS_1_1/out_0.file");
  EXPECT_EQ(p.inPath, base.path + "/tmp/7/TarvikLS_1_1/in.file");
  // lstat together with S_ISDIR means a symlink at any of the three levels would fail the check.
  for (const std::string& d : {base / "tmp", base / "tmp/7", p.runDirectory}) {
    struct stat info {};
    ASSERT_EQ(::lstat(d.c_str(), &info), 0) << d;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u) << d;
  }
  EXPECT_TRUE(namesIn(p.runDirectory).empty());

  // Own files go; a foreign file, a symlink (and what it points to) and a
  // subdirectory stay.
  const std::string dir = p.runDirectory;
  // Own names are in.file, out_<integer>.file (a negative number too), and either of those with a
  // .help suffix added.
  for (const char* own : {"in.file", "out_0.file", "out_12.file", "out_-3.file", "out_1.file.helpAb12Cd",
                          "in.file.helpXyZ987"})
    writeBytes(dir + "/" + own, "x", 1);
  // Foreign entries: other names, a non-numeric out_x, a symlink that carries an own name, and a
  // subdirectory holding an own name.
  writeBytes(dir + "/notes.txt", "keep", 4);
  writeBytes(dir + "/out_x.file", "keep", 4);
  writeBytes(outside / "out_5.file", "keep", 4);
  ASSERT_EQ(::symlink((outside / "out_5.file").c_str(), (dir + "/out_5.file").c_str()), 0);
  fs::create_directory(dir + "/sub");
  writeBytes(dir + "/sub/out_0.file", "keep", 4);

  Dialectic::setUpCoordination(0, 7, 1, 2);  // another search of the same run leaves TarvikLS_1_1 alone
  // Setting up a different search leaves all entries: 6 own, plus notes.txt, out_x.file, the
  // out_5.file link and sub, makes 10.
  EXPECT_EQ(namesIn(dir).size(), 10u);
  // Only the own regular files go. The link named out_5.file stays, and so does its target.
  Dialectic::clearDirectory(dir);
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"notes.txt", "out_5.file", "out_x.file", "sub"}));
  EXPECT_TRUE(exists(outside / "out_5.file"));
  EXPECT_TRUE(exists(dir + "/sub/out_0.file"));

  // The first search of the first environment clears the run group: search
  // directories holding only own files go, the others keep what is foreign.
  writeBytes(base / "tmp/7/TarvikLS_1_2/out_3.file", "x", 1);
  // A symlink with a search-directory name pointing outside the base, holding an own-looking file.
  fs::create_directory(outside / "victim");
  writeBytes(outside / "victim/in.file", "keep", 4);
  ASSERT_EQ(::symlink((outside / "victim").c_str(), (base / "tmp/7/TarvikLS_9_9").c_str()), 0);
  writeBytes(base / "tmp/7/stray.txt", "keep", 4);
  Dialectic::setUpCoordination(0, 7, 1, 1);
  // TarvikLS_1_2 held only the own out_3.file, so it is gone. The TarvikLS_9_9 link and stray.txt
  // stay.
  EXPECT_EQ(namesIn(base / "tmp/7"),
            (std::vector<std::string>{"TarvikLS_1_1", "TarvikLS_9_9", "stray.txt"}));
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"notes.txt", "out_5.file", "out_x.file", "sub"}));
  // The clean-up never entered the linked directory.
  EXPECT_TRUE(exists(outside / "victim/in.file"));

  // Processes other than 0 create nothing.
  Dialectic::setUpCoordination(2, 8, 1, 1);
  // Process 2 set-up created no run directory.
  EXPECT_FALSE(exists(base / "tmp/8"));
  ::umask(mask);
}

TEST(ExchangeDirectories, SymlinkedDirectoriesAreRefused) {
  TempDir base, outside;
  TarvikPathAs scope(base.path.c_str());
  fs::create_directory(base / "tmp");
  // tmp/4 is a symlink to another directory, where the run directory would be created.
  ASSERT_EQ(::symlink(outside.path.c_str(), (base / "tmp/4").c_str()), 0);
  EXPECT_NE(test_fixtures::messageOf([] { Dialectic::setUpCoordination(0, 4, 2, 3); }).find("not a directory"),
            std::string::npos);
  // Nothing was created through the link before the refusal.
  EXPECT_TRUE(namesIn(outside.path).empty());
}

TEST(ExchangeDirectories, OtherProcessesReseedByProcessId) {
  TempDir base;
  TarvikPathAs scope(base.path.c_str());
  for (int process : {1, 2, 5}) {
    // Each process starts from the same seed 99, so any difference afterwards comes from the
    // reseed.
    Tarvik_Impl::seedGenerator(99);
    Dialectic::setUpCoordination(process, 1, 3, 4);
    // The expected seed is process * 7 + 13776, which gives 13790 for process 2, matching the
    // processSeed check at 548. The next global draw must equal the first draw of a fresh engine
    // with that seed.
    Tarvik_Impl::RandomEngine expected(static_cast<std::uint32_t>(process * 7 + 13776));
    EXPECT_EQ(Tarvik_Impl::globalGenerator(), expected()) << process;
  }
  EXPECT_EQ(Dialectic::processSeed(2), 13790u);
  Tarvik_Impl::seedGenerator(99);
  // Process 0 does not reseed: its next draw is still the first draw of seed 99.
  Dialectic::setUpCoordination(0, 1, 3, 4);  // process 0 keeps its stream
  Tarvik_Impl::RandomEngine unchanged(99u);
  EXPECT_EQ(Tarvik_Impl::globalGenerator(), unchanged());
}

// ---- Choosing a peer record ----

TEST(PeerRecords, ChoiceByKeyPhaseAndSkippedNumbers) {
  // n = 1: [sequence, value, violation, signed objective]
  using Records = std::vector<std::vector<double>>;
  // With n = 1 each record is 4 doubles. Record 0 has violation 0.5 and record 2 has 1e-8, so
  // neither counts as feasible. Records 3 and 4 share the least feasible key 3, and the first of
  // them, index 3, wins.
  const Records mixed = {{0, 0, 0.5, -9}, {1, 0, 0, 4}, {2, 0, 1e-8, -20}, {3, 0, 0, 3}, {4, 0, 0, 3}};
  // expected is the chosen index, or -1 for none. skipped lists sequence numbers already adopted.
  struct Case {
    const char* name;
    Records records;
    bool feasibility;
    double ownKey;
    bool requireBetter;
    std::vector<int> skipped;
    int expected;
  } cases[] = {
      {"objective phase: least feasible key, first of equals", mixed, false, 5, true, {}, 3},
      {"violation 1e-8 is never chosen", {{2, 0, 1e-8, -20}}, false, 5, false, {}, -1},
      {"feasibility phase keys by violation", mixed, true, 1, true, {}, 1},
      {"not strictly better than the own key", {{0, 0, 0, 5}}, false, 5, true, {}, -1},
      {"strictly better", {{0, 0, 0, 4.9}}, false, 5, true, {}, 0},
      {"worse records only with requireBetter off", {{0, 0, 0, 8}, {1, 0, 0, 7}}, false, 5, false, {}, 1},
      {"adopted numbers skipped", mixed, false, 5, false, {3, 4}, 1},
      {"requireBetter: a better one shadows skipped ones", mixed, false, 5, true, {3, 4}, -1},
      {"non-finite heads count nowhere", {{nan, 0, 0, 1}, {1, 0, nan, 1}, {2, 0, 0, -inf}, {3, 0, 0, 2}}, false, 5,
       true, {}, 3},
      {"sequence number beyond int", {{1e12, 0, 0, 1}}, false, 5, false, {}, -1},
      {"no records", {}, false, 5, false, {}, -1},
  };
  // An empty skip list is passed as nullptr with a count of 0.
  for (const Case& c : cases)
    EXPECT_EQ(Dialectic::choosePeerRecord(c.records, 1, c.feasibility, c.ownKey, c.requireBetter,
                                          c.skipped.empty() ? nullptr : c.skipped.data(),
                                          static_cast<int>(c.skipped.size())),
              c.expected)
        << c.name;
}

TEST(PeerRecords, ValuesCheckedAgainstTheDomains) {
  Dialectic::Variable x(Dialectic::Variable::Continuous, -5.0, 5.0);
  Dialectic::Variable k(Dialectic::Variable::Ordinal, 0.0, 10.0);
  Dialectic::Variable c(Dialectic::Variable::Categorical, 0.0, 10.0);
  // c accepts only 1, 4 and 7 within its bounds.
  c.values = std::vector<std::int64_t>{1, 4, 7};
  Dialectic::Variable* vars[] = {&x, &k, &c};
  // The integer kinds' bounds are rounded inward: 0 - 1e-8 becomes -0.
  struct Case {
    std::vector<double> values;
    bool accepted;
    std::string printed;
    std::vector<double> after;
  } cases[] = {
      {{1.5, 10.000000001, 4.0}, true, "", {1.5, 10.0, 4.0}},
      // Within the tolerance above a bound: taken, at the bound.
      {{5.000000001, 3.0, 7.0}, true, "", {5.0, 3.0, 7.0}},
      {{1.0, 10.5, 4.0}, false, "1: 1 1 -0 10 10.5\n", {}},
      {{1.0, 5.5, 4.0}, false, "2: 1 1 5.5\n", {}},
      {{nan, 5.0, 4.0}, false, "1: 0 0 -5 5 nan\n", {}},
      {{0.0, inf, 4.0}, false, "1: 1 1 -0 10 inf\n", {}},
      {{0.0, 5.0, 5.0}, false, "", {}},  // not an allowed value: silent
      {{-6.0, 5.5, 5.0}, false, "1: 0 0 -5 5 -6\n", {}},  // the first failure only
  };
  // Each case works on a fresh copy, because an accepted point is changed in place, for example
  // 10.000000001 becomes 10.
  for (const Case& t : cases) {
    std::vector<double> v = t.values;
    testing::internal::CaptureStdout();
    const bool accepted = Dialectic::acceptPeerValues(v.data(), 3, vars);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), t.printed);
    EXPECT_EQ(accepted, t.accepted);
    // Only accepted points are compared, since the content of a refused point is not checked.
    if (accepted) {
      EXPECT_EQ(v, t.after);
    }
  }
}

// ---- The exchange of a search context ----

// x in [-5, 5], k in [0, 10], c in {1, 4, 7}, a permutation of three
// positions; minimise the squared distance to (1, 2, 4, (2, 0, 1)).
TermWrapper* buildModel(Env& env) {
  std::vector<TermWrapper*> vars = {env.addVariable(0, true, -5.0, 5.0, 0.0), env.addVariable(1, true, 0.0, 10.0, 0.0),
                                    env.newCategoricalVariable({1, 4, 7}, 0.0, 10.0, 1.0)};
  // The three permutation positions follow x, k and c, so the model has six values.
  const auto group = Tarvik_Impl::buildPermutationGroup(env, 3, {}, 0.7);
  vars.insert(vars.end(), group.positions.begin(), group.positions.end());
  // The optimum, objective 0, is at exactly these values.
  const double centre[] = {1, 2, 4, 2, 0, 1};
  std::vector<TermWrapper*> parts;
  for (std::size_t i = 0; i < vars.size(); ++i)
    parts.push_back(Tarvik_Impl::binaryOpConstRight(Binary::SquaredDifference, vars[i], Value(centre[i])));
  return Tarvik_Impl::makeSum(&env, parts);
}

struct CoordinatedModel {
  // env is declared before search, so it is constructed first and destroyed last; the context
  // holds a pointer to it.
  Env env{nullptr, nullptr, false};
  std::unique_ptr<search_fixture::ContextOver<Dialectic::StepSearch>> search;
  CoordinatedModel() {
    // The objective and score must be set before ContextOver is built, because its start-up
    // evaluation reads them.
    search_fixture::minimise(env, buildModel(env));
    search = std::make_unique<search_fixture::ContextOver<Dialectic::StepSearch>>(env);
  }
  Dialectic::StepSearch& operator*() { return **search; }
};

// Layout [sequence, values..., violation, key]: n + 3 doubles, which is 9 for this model.
std::vector<double> record(double sequence, std::vector<double> values, double violation, double key) {
  std::vector<double> r = {sequence};
  r.insert(r.end(), values.begin(), values.end());
  r.push_back(violation);
  r.push_back(key);
  return r;
}

TEST(Exchange, CorruptedInFileRefusedRecordByRecord) {
  TempDir dir;
  CoordinatedModel model;
  Dialectic::StepSearch& s = *model;
  // Process 2 is not process 0, so this context is not the one that publishes in the driver form.
  s.processID = 2;
  s.inPath = dir / "in.file";
  s.outPath = dir / "out_2.file";
  // The start-up evaluation gives an own best objective of 20, which every peer key below beats.
  ASSERT_DOUBLE_EQ(s.bestCompleteObjective, 20.0);

  const std::vector<double> good = {1, 2, 4, 2, 0, 1};
  std::vector<double> file;
  // Keys fall from -10 to -5. Records 10 to 15 each break one domain: NaN x, k above 10, k not
  // whole, c = 5 not in the list, a repeated permutation position, a position of 9. Record 16 is
  // the good point. Record 17 has a NaN key and record 18 an infinite sequence number.
  for (const auto& r : {record(10, {nan, 2, 4, 2, 0, 1}, 0, -10), record(11, {1, 11, 4, 2, 0, 1}, 0, -9),
                        record(12, {1, 5.5, 4, 2, 0, 1}, 0, -8), record(13, {1, 2, 5, 2, 0, 1}, 0, -7),
                        record(14, {1, 2, 4, 0, 0, 1}, 0, -6), record(15, {1, 2, 4, 2, 0, 9}, 0, -5.5),
                        record(16, good, 0, -5), record(17, good, 0, nan), record(inf, good, 0, -100)})
    file.insert(file.end(), r.begin(), r.end());
  // Five extra bytes leave a partial record that is never read.
  writeDoubles(s.inPath, file, 5);  // and a part record at the end

  // The restart's form walks the records one by one, least key first.
  const char* printed[] = {"1: 0 0 -5 5 nan\n", "1: 1 1 -0 10 11\n", "2: 1 1 5.5\n", "", "", "1: 5 3 0 2 9\n"};
  const std::vector<double> before = s.candidate;
  // Each call takes the least remaining key, refuses it and leaves the candidate unchanged.
  for (const char* expected : printed) {
    testing::internal::CaptureStdout();
    const bool adopted = s.exchangeSolutions(s.candidate.data(), &s.candidateScore, false, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_FALSE(adopted);
    EXPECT_EQ(s.candidate, before);
  }
  // Refused records are counted as adopted, so their sequence numbers are skipped on later calls.
  EXPECT_EQ(s.adoptedCount, 6);
  // The seventh call reaches record 16 (key -5). Records 17 and 18 are never chosen.
  EXPECT_TRUE(s.exchangeSolutions(s.candidate.data(), &s.candidateScore, false, true));
  EXPECT_EQ(s.candidate, good);
  // The score is the point's objective, 0, not the peer's key of -5.
  EXPECT_DOUBLE_EQ(s.candidateScore, 0.0);
  EXPECT_EQ(s.best, good);  // better than the own best: installed
  EXPECT_DOUBLE_EQ(s.bestCompleteObjective, 0.0);
  EXPECT_DOUBLE_EQ(s.bestScore, 0.0);
  EXPECT_TRUE(s.bestPublished);
  EXPECT_FALSE(s.exchangeSolutions(s.candidate.data(), &s.candidateScore, false, true));  // all adopted before
}

TEST(Exchange, DriverFormPublishesTheOwnBestWhenNothingIsAdopted) {
  TempDir dir;
  CoordinatedModel model;
  Dialectic::StepSearch& s = *model;
  s.processID = 0;
  s.inPath = dir / "in.file";
  s.outPath = dir / "out_0.file";
  // A peer record no better than the own best (key 20): not adopted.
  writeDoubles(s.inPath, record(3, {1, 2, 4, 2, 0, 1}, 0, 20.0));
  EXPECT_FALSE(s.exchangeSolutions(s.current.data(), &s.currentScore, true, false));
  const std::vector<double> out = readAllDoubles(s.outPath);
  // The own best is published with sequence 0, violation 0 and key 20, and the sequence then moves
  // to 1.
  EXPECT_EQ(out, record(0, s.best, 0, 20.0));  // n + 3 doubles
  EXPECT_TRUE(s.bestPublished);
  EXPECT_EQ(s.recordSequence, 1);

  // A better peer record is adopted into C and installed as the best point.
  writeDoubles(s.inPath, record(4, {1, 2, 4, 2, 0, 1}, 0, 0.0));
  // Cleared so the check at 720 shows that the adopted point did not trigger a second publication.
  s.bestPublished = false;
  EXPECT_TRUE(s.exchangeSolutions(s.current.data(), &s.currentScore, true, false));
  EXPECT_EQ(s.current, (std::vector<double>{1, 2, 4, 2, 0, 1}));
  EXPECT_EQ(s.best, s.current);
  EXPECT_EQ(s.recordSequence, 1);  // the own best was worse: not published again
}

TEST(Exchange, TimersAndSpacingsOfBothClocks) {
  CoordinatedModel model;
  Dialectic::StepSearch& s = *model;
  EXPECT_EQ(s.exchangeSpacing(), 20000.0);  // whatever the coordination interval
  // Puts the step clock at 5000 moves.
  s.counter(Counter::moves) = 5000;
  Tarvik_Impl::seedGenerator(4242);
  Tarvik_Impl::RandomEngine copy(4242u);
  // u is the first 32-bit draw of seed 4242, scaled into [0, 1) by 2^-32.
  const double u = static_cast<std::uint32_t>(copy()) * 0x1p-32;
  s.exchanged = false;
  EXPECT_FALSE(s.exchangeSolutions(s.current.data(), &s.currentScore, true, false));  // processID -1
  EXPECT_TRUE(s.exchanged);
  // The next restart import is 5000 + (0.5 + u) * 1000 steps: for u = 0.25 that is 5750.
  EXPECT_DOUBLE_EQ(s.restartImportTime, 5000 + (0.5 + u) * 1000);
  // The global generator's next draw equals the copy's second draw, so exactly one draw was used.
  EXPECT_EQ(Tarvik_Impl::globalGenerator(), copy());  // one draw only

  std::vector<Dialectic::Variable*> records;
  for (auto* v : model.env.variables) records.push_back(&v->variable);
  // A timed context with coordination interval 0.25, built over the same variables and learners.
  Dialectic::TimedSearch timed(static_cast<int>(records.size()), records.data(), &model.env, 1e30, 0.0, 0.25,
                               model.search->learners->data(), {}, model.env.id, -1, 0, false);
  EXPECT_DOUBLE_EQ(timed.exchangeSpacing(), 0.8);
  // Reseeded so the timed context draws the same u.
  Tarvik_Impl::seedGenerator(4242);
  timed.startTime = Dialectic::cpuSeconds();
  const double before = timed.elapsed();
  timed.exchangeSolutions(timed.current.data(), &timed.currentScore, true, false);
  // Time passes between before and the call, so the import time is bounded on both sides by (0.5 +
  // u) * 0.25 added to the clock readings.
  EXPECT_GE(timed.restartImportTime, before + (0.5 + u) * 0.25);
  EXPECT_LT(timed.restartImportTime, timed.elapsed() + (0.5 + u) * 0.25);
}

// ---- Coordinated optimisations ----

TEST(CoordinatedSearch, UnusableTarvikPathRefusedBeforeAnythingChanges) {
  TempDir dir;
  writeBytes(dir / "plain", "x", 1);
  const std::string plain = dir / "plain";
  // Three unusable values: unset, relative, and a regular file.
  for (const char* value : {static_cast<const char*>(nullptr), "relative", plain.c_str()}) {
    TarvikPathAs scope(value);
    Env env(nullptr, nullptr, false);
    env.search.objective = buildModel(env);
    env.coordination.processID = 0;
    const std::uint32_t searches = Tarvik_Impl::nextSearchNumber.load();
    EXPECT_NE(test_fixtures::messageOf([&] { Dialectic::optimizeDet(env, Value(0.0), false, 100.0); })
                  .find("TarvikPath"),
              std::string::npos);
    // The seed, score, status and search counter keep their pre-call values, so the refusal came
    // before any set-up.
    EXPECT_EQ(env.search.seed, 12177);
    EXPECT_EQ(env.search.score, nullptr);
    EXPECT_EQ(env.status, Tarvik::unoptimized);
    EXPECT_EQ(Tarvik_Impl::nextSearchNumber.load(), searches);  // no context was built
    EXPECT_TRUE(namesIn(dir.path) == std::vector<std::string>{"plain"});
  }
  TarvikPathAs scope(dir.path.c_str());
  Env env(nullptr, nullptr, false);
  env.search.objective = buildModel(env);
  env.coordination.processID = 0;
  env.reports.reportInterval = 1e30;
  Dialectic::optimizeDet(env, Value(0.0), false, 2000.0);
  // With no run set, the record goes under tmp/0. The search number is one less than the counter
  // after the run. 9 doubles means one record for 6 values.
  EXPECT_EQ(readAllDoubles(dir / ("tmp/0/TarvikLS_" + std::to_string(env.id) + "_" +
                                  std::to_string(Tarvik_Impl::nextSearchNumber.load() - 1) + "/out_0.file"))
                .size(),
            9u);
}

// Runs a step-limited optimisation of buildModel in process 2 of run 31,
// with the in file given; returns what it printed.
struct ProcessTwoRun {
  std::string printed;
  std::vector<double> best;
  std::int64_t evaluations = 0;
  std::vector<double> out;
  // Runs the whole optimisation inside the constructor, with TarvikPath scoped to it.
  ProcessTwoRun(const TempDir& base, const std::vector<double>& inFile, double coordinationInterval) {
    TarvikPathAs scope(base.path.c_str());
    Env env(nullptr, nullptr, false);
    env.search.objective = buildModel(env);
    env.coordination.processID = 2;
    env.coordination.runID = 31;
    env.reports.reportInterval = 1e30;
    env.coordination.coordinationInterval = coordinationInterval;
    env.coordination.initialCoordinationAfter = 100.0;
    // The number read here is the one the coming search will take, so the directory and in file
    // can be placed before the run starts.
    const std::string dir = base / ("tmp/31/TarvikLS_" + std::to_string(env.id) + "_" +
                                    std::to_string(Tarvik_Impl::nextSearchNumber.load()));
    fs::create_directories(dir);
    // Three extra bytes add a partial record.
    if (!inFile.empty()) writeDoubles(dir + "/in.file", inFile, 3);
    testing::internal::CaptureStdout();
    Dialectic::optimizeDet(env, Value(-1.0), false, 30000.0);
    printed = testing::internal::GetCapturedStdout();
    // The first six variable values are the run's final point.
    for (int i = 0; i < 6; ++i) best.push_back(env.variableValue(i));
    evaluations = env.evaluationCount();
    out = readAllDoubles(dir + "/out_2.file");
  }
};

TEST(CoordinatedSearch, CorruptedInFileDoesNotStopTheRun) {
  TempDir base;
  std::vector<double> file;
  // Four records, each invalid in one value; the run must refuse each one and keep going.
  for (const auto& r : {record(10, {nan, 2, 4, 2, 0, 1}, 0, -10), record(11, {1, 11, 4, 2, 0, 1}, 0, -9),
                        record(12, {1, 5.5, 4, 2, 0, 1}, 0, -8), record(13, {1, 2, 4, 0, 0, 1}, 0, -7)})
    file.insert(file.end(), r.begin(), r.end());
  const ProcessTwoRun run(base, file, 5.0);
  // These refusal lines show the in file was read during the run.
  EXPECT_NE(run.printed.find("1: 0 0 -5 5 nan\n"), std::string::npos);
  EXPECT_NE(run.printed.find("2: 1 1 5.5\n"), std::string::npos);
  EXPECT_EQ(run.printed.find("Terminating Aggregator"), std::string::npos);  // only process 1 has one
  ASSERT_EQ(run.out.size(), 9u);  // its own best: n + 3 doubles
  // Doubles 1 to 6 of the out record are the published values, and they equal the final point.
  EXPECT_EQ(std::vector<double>(run.out.begin() + 1, run.out.begin() + 7), run.best);
  for (double v : run.best) EXPECT_FALSE(std::isnan(v));
}

TEST(CoordinatedSearch, StepLimitedExchangesIgnoreTheCoordinationInterval) {
  // Process 2 reseeds by its id: with fixed spacings of 20000 and 1000 steps
  // two runs that differ only in the coordination interval draw alike.
  TempDir base;
  // Intervals of 0.001 and 1000 differ a millionfold, yet every result matches. Each run gets its
  // own search number and directory under the same base.
  const ProcessTwoRun a(base, {}, 0.001);
  const ProcessTwoRun b(base, {}, 1000.0);
  EXPECT_EQ(a.best, b.best);
  EXPECT_EQ(a.evaluations, b.evaluations);
  EXPECT_EQ(a.out, b.out);
}

// ---- Sibling tools ----

// Fake tools that record their argument vectors; the aggregator stays until killed.
struct FakeTools {
  TempDir base;
  FakeTools() {
    fs::create_directory(base / "bin");
    fs::create_directory(base / "scripts");
    // prune writes $0 and its arguments one per line, then sleeps 0.2 s, so complete arguments
    // right after start show that start waited for it.
    script(base / "bin/prune", "printf '%s\\n' \"$0\" \"$@\" > \"" + base.path + "/prune.args\"\nsleep 0.2\n");
    // exec keeps the shell's pid for the sleep, so the pid start reports is the process that stop
    // must kill.
    script(base / "scripts/tarvikagg.sh",
           "printf '%s\\n' \"$0\" \"$@\" > \"" + base.path + "/agg.args\"\nexec sleep 60\n");
  }
  static void script(const std::string& path, const std::string& body) {
    // The ofstream temporary is flushed and closed at the end of this statement, before chmod
    // makes the script executable.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0700);
  }
  std::string read(const std::string& name) const {
    // A file that was never written reads as an empty string.
    std::ifstream in(base / name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// Signal 0 only checks the process. A zombie still answers, so ESRCH means it was both killed and
// reaped.
bool processGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(SiblingTools, ArgumentVectorsWaitAndKill) {
  FakeTools tools;
  // A space, a semicolon and a touch command. If any argument went through a shell, INJECTED would
  // appear.
  const std::string odd = "/run dir; touch " + tools.base.path + "/INJECTED";
  Dialectic::SiblingTools siblings;
  // The aggregator's last argument, 3, comes from siblingBudget(2.2, false).
  siblings.start(tools.base.path, odd, odd + "/in.file", 6, Dialectic::siblingBudget(2.2, false), true);
  // prune has been waited for: its arguments are complete.
  EXPECT_EQ(tools.read("prune.args"), tools.base.path + "/bin/prune\n" + odd + "/in.file\n6\n");
  ASSERT_TRUE(siblings.holdsAggregator());
  const int pid = siblings.aggregatorId();
  // The aggregator writes its arguments once it runs: up to 30 s on a loaded machine.
  for (int i = 0; i < 3000 && tools.read("agg.args").find("\n3\n") == std::string::npos; ++i) ::usleep(10000);
  EXPECT_EQ(tools.read("agg.args"),
            tools.base.path + "/scripts/tarvikagg.sh\n" + odd + "\n" + odd + "/in.file\n6\n3\n");
  EXPECT_FALSE(exists(tools.base / "INJECTED"));

  testing::internal::CaptureStdout();
  siblings.stop();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Terminating Aggregator\n");
  EXPECT_FALSE(siblings.holdsAggregator());
  EXPECT_TRUE(processGone(pid));  // killed and reaped: not even a zombie

  testing::internal::CaptureStdout();
  siblings.stop();  // without an aggregator it still says so
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Terminating Aggregator\n");
}

TEST(SiblingTools, AggregatorKilledOnEveryWayOut) {
  FakeTools tools;
  Dialectic::SiblingTools siblings;
  int pid = -1;
  try {
    // The guard stops the tools when the scope ends, here through the exception.
    Dialectic::SiblingTools::Guard guard(siblings);
    // With pruning off, only the aggregator starts. Its budget is siblingBudget(1500, true), which
    // is 2.
    siblings.start(tools.base.path, "/r", "/r/in.file", 2, Dialectic::siblingBudget(1500.0, true), false);
    pid = siblings.aggregatorId();
    throw std::runtime_error("the search failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(processGone(pid));
  EXPECT_FALSE(exists(tools.base / "prune.args"));  // no pruning asked

  // A tool that cannot be started raises; nothing is left held.
  fs::remove(tools.base / "scripts/tarvikagg.sh");
  // The message names the full path of the tool that could not run.
  EXPECT_NE(test_fixtures::messageOf([&] { siblings.start(tools.base.path, "/r", "/r/in.file", 2, 0, false); })
                .find("Cannot run the sibling tool " + tools.base.path + "/scripts/tarvikagg.sh"),
            std::string::npos);
  EXPECT_FALSE(siblings.holdsAggregator());
  // Worked values: 1500 in the step form gives 2, and 3.0 in the time form gives 3.
  EXPECT_EQ(Dialectic::siblingBudget(1500.0, true), 2);
  EXPECT_EQ(Dialectic::siblingBudget(3.0, false), 3);
}

}  // namespace
