/*
 * Tests ParameterTable, which holds 15 blocks of 12 entries (11 feature weights, then a bias), 180
 * entries in all. A 180-value list is stored as given; a 191-value list adds 11 per-feature scales
 * and turns bias values into logits; a parameter file of 191 integers is read with scales in
 * tenths and biases in thousandths. Every refused input must leave the table exactly as it was,
 * which distinctiveTable makes visible because none of its entries is a default. TempFile writes
 * files for the reader, and the last test covers the split helper that the reader relies on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/parameters.h"

using Tarvik_Impl::ParameterTable;

namespace {

// With 11 features the bias is entry 11 of each block, so biasEntry(7) = 7 * 12 + 11 = 95, which
// the error messages number from 1 as "Value 96".
constexpr int kBias = ParameterTable::featureCount;  // 11
int biasEntry(int block) { return block * ParameterTable::blockSize + kBias; }

// A file with the given text, removed when the test ends.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    // mkstemp fills in the XXXXXX in place, so it needs a writable, NUL-terminated buffer rather
    // than the string's own data.
    std::string pattern = ::testing::TempDir() + "paramsXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path_ = name.data();
    // The descriptor is closed before the byte count is checked, so it is released even when the
    // write falls short.
    ssize_t written = write(fd, text.data(), text.size());
    close(fd);
    if (written != static_cast<ssize_t>(text.size())) throw std::runtime_error("short write");
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Biases that look like probabilities, to show they are not turned into logits.
double distinctiveEntry(int i) { return i % 12 == kBias ? 0.01 * (i / 12 + 1) : 0.25 + i; }

// A table with no default entry in it, to see whether a refused call kept it.
ParameterTable distinctiveTable() {
  std::vector<double> values(ParameterTable::parameterCount);
  for (int i = 0; i < ParameterTable::parameterCount; ++i) values[i] = distinctiveEntry(i);
  ParameterTable table;
  table.setFromList(values);
  return table;
}

// 191 file integers: distinct weights, a 12th value of 500, scales of 10.
std::vector<long> fileValues() {
  // The 11 scale entries at 180 to 190 are left at 10, which in file tenths means ×1. A bias of
  // 500 thousandths becomes logit 0, and block 1's weight 0 (entry 12) is 12 - 40 = -28.
  std::vector<long> v(ParameterTable::scaledListSize, 10);
  for (int i = 0; i < ParameterTable::parameterCount; ++i) v[i] = (i % 12 == kBias) ? 500 : i - 40;
  return v;
}

std::string oneLine(const std::vector<long>& v) {
  std::string s;
  // Values are joined by commas with no trailing comma, then a single newline.
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s + "\n";
}

}  // namespace

TEST(ParameterTable, DefaultBiasesAndZeroWeights) {
  const double expected[15] = {1.7346010553881064, -100, -100, 2.1972245773362196, 2.1972245773362196,
                               100, 1.7346010553881064, 0, 1.7346010553881064, 1.0986122886681098,
                               -100, 2.1972245773362196, 6.906754778648554, 4.59511985013459,
                               1.3862943611198906};
  ParameterTable table;
  for (int k = 0; k < 15; ++k) {
    EXPECT_DOUBLE_EQ(table.bias(k), expected[k]) << "block " << k;
    for (int i = 0; i < kBias; ++i) EXPECT_EQ(table.weight(k, i), 0.0);
  }
  // An empty list restores them; so does any count but 191.
  ParameterTable changed = distinctiveTable();
  changed.setFromList({});
  EXPECT_EQ(changed.entries(), table.entries());
  changed = distinctiveTable();
  // setParameters with a count of 180 restores the defaults, while setFromList with 180 values
  // stores them.
  changed.setParameters(180, changed.entries().data());
  EXPECT_EQ(changed.entries(), table.entries());
}

TEST(ParameterTable, ClampedLogit) {
  struct Case { double p, bias; };
  // From the expected values: p = 0.1 gives log(0.9 / 0.1) = log 9, and 0.5 gives 0. p at or below
  // 0, or as small as 5e-9, gives 100; p at or above 1, or within 5e-9 of it, gives -100.
  const Case cases[] = {{0, 100}, {5e-9, 100}, {1, -100}, {1 - 5e-9, -100}, {0.5, 0},
                        {0.1, std::log(9.0)}, {-3, 100}, {7, -100}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Tarvik_Impl::clampedLogit(c.p), c.bias) << "p " << c.p;
}

TEST(ParameterTable, ListOf180IsStoredUnchanged) {
  ParameterTable table = distinctiveTable();
  for (int i = 0; i < ParameterTable::parameterCount; ++i) EXPECT_EQ(table.entries()[i], distinctiveEntry(i));
}

TEST(ParameterTable, WrongListLengthsAreRefused) {
  // Only 0, 180 and 191 values are accepted; the lengths near them all throw the generic message.
  for (std::size_t n : {1u, 179u, 181u, 190u, 192u}) {
    ParameterTable table = distinctiveTable();
    const auto before = table.entries();
    try {
      table.setFromList(std::vector<double>(n, 500.0));
      ADD_FAILURE() << n << " values accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Error in Parameter Structure!\n");
    }
    EXPECT_EQ(table.entries(), before) << n << " values";
  }
}

TEST(ParameterTable, ScaledListOf191) {
  std::vector<double> v(191, 0.0);
  for (int k = 0; k < 15; ++k) {
    // Weight i of block k is 1 + k + 0.5i before scaling, and each weight is multiplied by its
    // scale / 1000.
    for (int i = 0; i < kBias; ++i) v[k * 12 + i] = 1 + k + 0.5 * i;
    v[k * 12 + kBias] = k == 0 ? 250 : 500;
  }
  for (int i = 0; i < kBias; ++i) v[180 + i] = 1000;
  // Weight 2 of block k is 2 + k, halved by the 500 scale; weight 10 is 6 + k, kept by the 1000
  // scale.
  v[180 + 1] = 0;    // feature 1 switched off in every block
  v[180 + 2] = 500;  // feature 2 halved
  ParameterTable table;
  table.setFromList(v);
  for (int k = 0; k < 15; ++k) {
    EXPECT_DOUBLE_EQ(table.weight(k, 0), 1 + k);
    EXPECT_EQ(table.weight(k, 1), 0.0);
    EXPECT_DOUBLE_EQ(table.weight(k, 2), 0.5 * (2 + k));
    EXPECT_DOUBLE_EQ(table.weight(k, 10), 6 + k);
  }
  // Following the relation in the report test, bias = log(10^(v/250) - 1): 250 gives log 9 and 500
  // gives log 99.
  EXPECT_DOUBLE_EQ(table.bias(0), std::log(9.0));
  EXPECT_DOUBLE_EQ(table.bias(1), std::log(99.0));
}

TEST(ParameterTable, ScaledListBiasOfCertainty) {
  // 0 is what the getter reports for a certain move; a value too small for
  // the logarithm to stay finite means the same.
  for (const double b : {0.0, 1e-300}) {
    std::vector<double> v(191, 500.0);
    v[biasEntry(14)] = b;
    ParameterTable table;
    table.setFromList(v);
    // log(10^0 - 1) is log 0, and 10^(1e-300 / 250) rounds to exactly 1 in a double, so both clamp
    // to -100.
    EXPECT_EQ(table.bias(14), -100.0) << "b " << b;
    EXPECT_DOUBLE_EQ(table.bias(13), std::log(99.0));
  }
}

TEST(ParameterTable, ListsWithoutFiniteEntriesAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { std::size_t length; int entry; double value; const char* message; };
  // Messages number entries from 1. NaN is caught before the bias checks, so a NaN bias gets the
  // general message. A bias of 1e6 is refused because 10^(1e6/250) overflows.
  const Case cases[] = {
      {191, biasEntry(7), -250, "Error in Parameter Structure! Value 96 (bias of block 7) is -250; it must not be negative.\n"},
      {191, biasEntry(3), 1e6,
       "Error in Parameter Structure! Value 48 (bias of block 3) is 1e+06; it must not be negative, nor so large that "
       "the bias is infinite.\n"},
      {191, biasEntry(3), nan, "Error in Parameter Structure! Value 48 is nan; every value must be a finite number.\n"},
      {191, 190, -inf, "Error in Parameter Structure! Value 191 is -inf; every value must be a finite number.\n"},
      {191, 2, 1e308, "Error in Parameter Structure! Value 3 (weight 2 of block 0) is not finite once scaled.\n"},
      {180, 5, inf, "Error in Parameter Structure! Value 6 is inf; every value must be a finite number.\n"},
      {180, biasEntry(2), nan, "Error in Parameter Structure! Value 36 is nan; every value must be a finite number.\n"},
  };
  for (const Case& c : cases) {
    std::vector<double> v(c.length, 500.0);
    v[static_cast<std::size_t>(c.entry)] = c.value;
    // A weight of 1e308 times a scale of 1e308 overflows the product, not the entry itself.
    if (c.entry == 2) v[180 + 2] = 1e308;  // the scale that makes the weight overflow
    ParameterTable table = distinctiveTable();
    const auto before = table.entries();
    try {
      table.setFromList(v);
      ADD_FAILURE() << "accepted: entry " << c.entry << " value " << c.value;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(table.entries(), before) << "entry " << c.entry << " value " << c.value;
    // setParameters with 191 values checks its input the same way, and again leaves the table
    // unchanged.
    if (c.length == 191) {
      EXPECT_THROW(table.setParameters(191, v.data()), std::runtime_error);
      EXPECT_EQ(table.entries(), before);
    }
  }
}

TEST(ParameterFile, TwelfthValueBecomesClampedLogitOfThousandths) {
  struct Case { long v; double bias; };
  // File biases are clampedLogit(v / 1000): 100 gives p = 0.1, so log 9. Values at or below 0
  // clamp to 100, and values at or above 1000 clamp to -100.
  const Case cases[] = {{500, 0}, {100, std::log(9.0)}, {1, std::log(999.0)}, {999, std::log(1.0 / 999)},
                        {0, 100}, {-4, 100}, {1000, -100}, {2500, -100}};
  std::vector<long> v = fileValues();
  for (int k = 0; k < 8; ++k) v[biasEntry(k)] = cases[k].v;
  TempFile file(oneLine(v));
  ParameterTable table;
  table.readParameterFile(file.path());
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(table.bias(k), cases[k].bias, 1e-12) << "12th value " << cases[k].v;
  EXPECT_EQ(table.bias(8), 0.0);
}

TEST(ParameterFile, ScalesAreInTenths) {
  std::vector<long> v = fileValues();
  // Scales count in tenths: 10 keeps a weight, 0 zeroes it, 20 doubles it, and -5 gives -0.5 times
  // it.
  v[180 + 0] = 10;
  v[180 + 1] = 0;
  v[180 + 2] = 20;
  v[180 + 3] = -5;
  TempFile file(oneLine(v));
  ParameterTable table;
  table.readParameterFile(file.path());
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(table.weight(k, 0), v[k * 12 + 0]);
    EXPECT_EQ(table.weight(k, 1), 0.0);
    EXPECT_EQ(table.weight(k, 2), 2.0 * v[k * 12 + 2]);
    EXPECT_EQ(table.weight(k, 3), -0.5 * v[k * 12 + 3]);
  }
}

TEST(ParameterFile, FieldParsing) {
  struct Case { const char* field; double value; };
  const Case cases[] = {
      {"12.7", 12},           {"-3", -3},           {"abc", 0},         {"", 0},
      {"7\r", 7},             {"  +8", 8},          {"\t-9x", -9},      {"5 6", 5},
      {"- 4", 0},             {"4294967297", 1},    {"-4294967297", -1}, {"2147483648", -2147483648.0},
      {"100000000000000000000000", -159383552},
  };
  for (const Case& c : cases) {
    // The field is weight 0 of block 0; a scale of 10 keeps it as read.
    std::vector<long> v = fileValues();
    std::string text = c.field;
    for (std::size_t i = 1; i < v.size(); ++i) text += "," + std::to_string(v[i]);
    TempFile file(text + "\n");
    ParameterTable table;
    table.readParameterFile(file.path());
    EXPECT_EQ(table.weight(0, 0), c.value) << "field '" << c.field << "'";
  }
}

TEST(ParameterFile, LayoutDoesNotMatter) {
  const std::vector<long> v = fileValues();
  std::string perLine, perLineCrLf, twelves, twelvesSpaced;
  // Four layouts: one value per line, one per line with CRLF, twelve per line with trailing
  // commas, and blank lines between groups of twelve.
  for (std::size_t i = 0; i < v.size(); ++i) {
    perLine += std::to_string(v[i]) + "\n";
    perLineCrLf += std::to_string(v[i]) + "\r\n";
    twelves += std::to_string(v[i]) + (i % 12 == 11 || i + 1 == v.size() ? ",\n" : ",");
    twelvesSpaced += std::to_string(v[i]) + (i % 12 == 11 ? "\n\n" : ",");
  }
  twelvesSpaced.pop_back();  // no newline at the end of the file
  ParameterTable reference;
  {
    TempFile file(oneLine(v));
    reference.readParameterFile(file.path());
  }
  EXPECT_EQ(reference.weight(1, 0), 12 - 40);
  for (const std::string* text : {&perLine, &perLineCrLf, &twelves, &twelvesSpaced}) {
    TempFile file(*text);
    ParameterTable table;
    table.readParameterFile(file.path());
    EXPECT_EQ(table.entries(), reference.entries()) << *text;
  }
}

TEST(ParameterFile, AdjacentCommasYieldAZeroField) {
  std::vector<long> v = fileValues();
  // 190 numbers plus the leading empty field make exactly 191 fields, so the file is accepted.
  std::string text = oneLine(std::vector<long>(v.begin() + 1, v.end()));
  TempFile file("," + text);  // the leading empty field is weight 0 of block 0
  ParameterTable table;
  table.readParameterFile(file.path());
  EXPECT_EQ(table.weight(0, 0), 0.0);
  EXPECT_EQ(table.weight(0, 1), v[1]);
}

TEST(ParameterFile, UnreadableOrWrongCountIsRefused) {
  const std::vector<long> v = fileValues();
  std::vector<long> shortList(v.begin(), v.end() - 1), longList = v;
  longList.push_back(7);
  TempFile empty(""), blankLines("\n\n\n"), tooFew(oneLine(shortList)), tooMany(oneLine(longList)),
      leadingEmptyField(oneLine(v).insert(0, ","));
  const std::string missing = empty.path() + "-missing";
  // Also refused: a missing path, a directory, and files with no values. Every message must
  // contain the path.
  for (const std::string& path : {missing, ::testing::TempDir(), empty.path(), blankLines.path(),
                                  tooFew.path(), tooMany.path(), leadingEmptyField.path()}) {
    ParameterTable table = distinctiveTable();
    const auto before = table.entries();
    try {
      table.readParameterFile(path);
      ADD_FAILURE() << path << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_EQ(table.entries(), before) << path;
  }
  ParameterTable table;
  try {
    table.readParameterFile(tooMany.path());
    ADD_FAILURE() << "192 values accepted";
  } catch (const std::runtime_error& e) {
    // The message for too many values also reports the count it found.
    EXPECT_NE(std::string(e.what()).find("192"), std::string::npos) << e.what();
  }
}

TEST(ParameterTable, ProbabilitySetters) {
  ParameterTable table = distinctiveTable();
  // setBias takes a probability and leaves the block's weights alone (block 4's weight 0 is still
  // 48.25); a probability of 0 clamps to 100.
  table.setBias(4, 0.1);
  EXPECT_DOUBLE_EQ(table.bias(4), std::log(9.0));
  EXPECT_EQ(table.weight(4, 0), 0.25 + 48);
  table.setBias(12, 0);
  EXPECT_EQ(table.bias(12), 100.0);

  std::vector<double> p(15);
  for (int k = 0; k < 15; ++k) p[k] = k / 14.0;
  // Every bias is set from its probability and every weight is zeroed; a list of 14 throws without
  // changing anything.
  table.setDefaultProbabilities(p);
  for (int k = 0; k < 15; ++k) {
    EXPECT_DOUBLE_EQ(table.bias(k), Tarvik_Impl::clampedLogit(k / 14.0));
    for (int i = 0; i < kBias; ++i) EXPECT_EQ(table.weight(k, i), 0.0);
  }
  const auto before = table.entries();
  EXPECT_THROW(table.setDefaultProbabilities(std::vector<double>(14, 0.5)), std::runtime_error);
  EXPECT_EQ(table.entries(), before);
}

TEST(ParameterTable, ReportOfDefaults) {
  ParameterTable table;
  const std::vector<double> reported = table.reportedParameters();
  ASSERT_EQ(reported.size(), 180u);
  // Reported bias = 250 log10(e^b + 1), rounded and capped at 1000. So log 9 gives 250, -100 gives
  // 0, and 100 gives the cap.
  const double expected[15] = {206, 0, 0, 250, 250, 1000, 206, 75, 206, 151, 0, 250, 750, 500, 175};
  for (int i = 0; i < 180; ++i)
    EXPECT_EQ(reported[i], i % 12 == kBias ? expected[i / 12] : 0.0) << "entry " << i;

  std::ostringstream out;
  table.writeReport(out);
  // Each bias is printed as 1-based-style index:reported(bias, probability), where the probability
  // is 1 / (1 + e^b). The line ends with a trailing space before the newline.
  EXPECT_EQ(out.str(),
            "11:206(1.7346,0.15) 23:0(-100,1) 35:0(-100,1) 47:250(2.19722,0.1) 59:250(2.19722,0.1) "
            "71:1000(100,3.72008e-44) 83:206(1.7346,0.15) 95:75(0,0.5) 107:206(1.7346,0.15) "
            "119:151(1.09861,0.25) 131:0(-100,1) 143:250(2.19722,0.1) 155:750(6.90675,0.001) "
            "167:500(4.59512,0.01) 179:175(1.38629,0.2) \n");
}

TEST(ParameterTable, ReportOfUnusualBiases) {
  std::vector<double> v(180, 3.0);
  v[biasEntry(0)] = 800;   // beyond the scale's top
  v[biasEntry(1)] = -800;  // probability 1
  v[biasEntry(3)] = -50;
  ParameterTable table;
  table.setFromList(v);
  const std::vector<double> reported = table.reportedParameters();
  EXPECT_EQ(reported[biasEntry(0)], 1000.0);
  // Very negative biases report 0, since e^b + 1 rounds to 1.
  EXPECT_EQ(reported[biasEntry(1)], 0.0);
  EXPECT_EQ(reported[biasEntry(3)], 0.0);
  EXPECT_EQ(reported[biasEntry(4)], 331.0);  // 250 log10(e^3 + 1) = 330.996
  // Weight entries report 0 here even though they hold 3.0.
  EXPECT_EQ(reported[0], 0.0);
}

TEST(Split, Pieces) {
  struct Case { std::string line; std::vector<std::string> pieces; };
  const Case cases[] = {
      {"a,b", {"a", "b"}},   {"a,,b", {"a", "", "b"}}, {"a,b,", {"a", "b"}}, {"", {}},
      {",", {""}},           {",a", {"", "a"}},        {"abc", {"abc"}},     {"a,b,,", {"a", "b", ""}},
      {" x ,\r", {" x ", "\r"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out = {"kept"};
    // split appends to out rather than clearing it, which the leading "kept" entry shows.
    Tarvik_Impl::split(c.line, ',', out);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(out, expected) << "line '" << c.line << "'";
  }
  std::vector<std::string> out;
  // Any delimiter character works, not only a comma.
  Tarvik_Impl::split("1;2", ';', out);
  EXPECT_EQ(out, (std::vector<std::string>{"1", "2"}));
}
