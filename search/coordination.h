// Cooperation of several processes of one run: the exchange directory, the
// exchange records (n + 3 doubles: sequence number, the n values in search
// order, violation, objective signed so that smaller is better), the choice
// and checking of a peer's record, and the two sibling tools of process 1.
//
// Peer records come from files other programs write, so nothing in one is
// trusted: a record is adopted only after its numbers, bounds, integrality
// and permutations have been checked.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/random.h"

namespace Dialectic {

struct Variable;

// ---- Exchange files ----

// Appends the whole records of `length` doubles in the file at path (a
// trailing part record is ignored). False, nothing appended, when the file
// cannot be opened, is no regular file, is a symlink or lies in one, or holds
// no whole record. Never blocks on a FIFO.
bool readDoubleRecords(std::vector<std::vector<double>>& records, std::size_t length, const std::string& path);

// Replaces the file at path by the count doubles (temporary file, then a
// rename). A file that cannot be written, or a directory that is missing or
// a symlink, is skipped silently: false, the old file stays.
bool writeExchangeRecord(const double* data, std::size_t count, const std::string& path) noexcept;

// ---- Directories ----

// The value of TarvikPath. Raises std::runtime_error when it is unset, not an
// absolute path, or not an existing directory.
std::string coordinationBaseDirectory();

struct ExchangePaths {
  std::string baseDirectory;
  // base/tmp, base/tmp/<runID>, base/tmp/<runID>/TarvikLS_<environment>_<search>
  std::string coordinationDirectory;
  std::string runGroup;
  std::string runDirectory;
  std::string outPath;  // runDirectory/out_<processID>.file
  std::string inPath;   // runDirectory/in.file
};

ExchangePaths exchangePaths(const std::string& base, int processID, int runID, int environmentId, int searchNumber);

// Creates the directory with mode 0700 unless a directory of that name
// exists. Raises when the parent is missing or the name is taken by a
// symlink or anything that is not a directory.
void makeDirectory(const std::string& path);

// True for the names of the files this system and its tools write into a
// search directory: in.file, out_<n>.file and their temporaries.
bool isOwnFileName(const std::string& name);

// Removes the own regular files of the directory; foreign files, symlinks and
// subdirectories stay. Raises when a removal fails.
void clearDirectory(const std::string& path);

// Process 0's directories: the coordination directory, the run group (whose
// search directories are first emptied of own files and removed when that
// leaves them empty, when clearRunGroup) and the search directory, emptied of
// own files.
void prepareExchangeDirectories(const ExchangePaths& paths, bool clearRunGroup);

// The generator seed of a process other than 0.
std::uint32_t processSeed(int processID);

// The paths of a search context with processID >= 0, after checking
// TarvikPath and, for process 0, preparing the directories (clearing the run
// group at the first search of the first environment); reseeds the
// process-wide generator for processes other than 0.
ExchangePaths setUpCoordination(int processID, int runID, int environmentId, int searchNumber);

// ---- Choosing and checking a peer's record ----

// Sequence number of a record (rounded half away from zero).
int recordNumber(double value);

// The record to adopt out of records of n + 3 doubles, or -1. The key is the
// violation in the feasibility phase, else the signed objective; ownKey is
// this process's best key. Records with a non-finite head (sequence number,
// violation, objective) or a sequence number out of int range count nowhere.
// skipped (count entries, nullptr for none): sequence numbers passed over.
int choosePeerRecord(const std::vector<std::vector<double>>& records, std::size_t n, bool feasibilityPhase,
                     double ownKey, bool requireBetter, const int* skipped, int skippedCount);

// Checks the n values against the variables' domains; the first failure
// prints its line ("1: " out of bounds or not finite, "2: " not integral) and
// rejects. Accepted values of the integer kinds are rounded in place.
bool acceptPeerValues(double* values, int n, Variable* const* variables);

// ---- Sibling tools (process 1) ----

// The budget argument of the aggregator: CPU seconds rounded up, or 0.001 x
// the step budget rounded up.
long long siblingBudget(double budget, bool stepped);

// Process 1's tools of one driver call. The aggregator is killed and reaped
// by stop(), by release() and by the destructor, whatever ended the call.
class SiblingTools {
 public:
  SiblingTools();
  ~SiblingTools();
  SiblingTools(const SiblingTools&) = delete;
  SiblingTools& operator=(const SiblingTools&) = delete;

  // base/bin/prune <inPath> <n>, waited for (when prune), then
  // base/scripts/tarvikagg.sh <runDirectory> <inPath> <n> <budget> in the
  // background. Executed directly, never through a shell.
  void start(const std::string& base, const std::string& runDirectory, const std::string& inPath, int n,
             long long budget, bool prune);
  // Prints "Terminating Aggregator", then release().
  void stop();
  // Kills (SIGKILL) and reaps the aggregator when it is still there.
  void release() noexcept;
  bool holdsAggregator() const { return aggregator != nullptr; }
  int aggregatorId() const;

  // Releases on every way out of a scope.
  struct Guard {
    SiblingTools& tools;
    explicit Guard(SiblingTools& t) : tools(t) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { tools.release(); }
  };

 private:
  struct Child;
  std::unique_ptr<Child> aggregator;
};

// ---- The exchange of a search context (both clocks) ----

// Writes [recordSequence (then incremented), B, bestCompleteViolation,
// sign x bestCompleteObjective] to the out file.
template <class Search>
void writeBestRecord(Search& s) {
  const double sign = s.env->isMaximization() ? -1.0 : 1.0;
  std::vector<double> record(static_cast<std::size_t>(s.n) + 3);
  record[0] = static_cast<double>(s.recordSequence++);
  std::copy(s.best.begin(), s.best.end(), record.begin() + 1);
  record[static_cast<std::size_t>(s.n) + 1] = s.bestCompleteViolation;
  record[static_cast<std::size_t>(s.n) + 2] = sign * s.bestCompleteObjective;
  writeExchangeRecord(record.data(), record.size(), s.outPath);
}

template <class Search>
void publishBest(Search& s) {
  writeBestRecord(s);
  s.bestPublished = true;
}

// Reschedules the restart's import time and raises `exchanged`; in a
// coordinated process reads the in file, adopts the best acceptable peer
// record into point (its complete score into *score; returns true), installs
// it as the best point when it beats it, and publishes the own best.
template <class Search>
bool exchangeWithPeers(Search& s, double* point, double* score, bool requireBetter, bool skipAdopted) {
  const double u = Tarvik_Impl::uniformReal();
  s.exchanged = true;
  s.restartImportTime =
      s.elapsed() + (0.5 + u) * (Search::stepped ? s.stepRestartInterval : s.coordinationInterval);
  if (s.processID < 0) return false;

  const std::size_t n = static_cast<std::size_t>(s.n);
  const double sign = s.env->isMaximization() ? -1.0 : 1.0;
  const bool feasibility = s.env->inFeasibilityPhase();
  const double ownKey = feasibility ? s.bestCompleteViolation : sign * s.bestCompleteObjective;

  std::vector<std::vector<double>> records;
  int chosen = -1;
  if (readDoubleRecords(records, n + 3, s.inPath))
    chosen = choosePeerRecord(records, n, feasibility, ownKey, requireBetter,
                              skipAdopted ? &s.adoptedRecords[0] : nullptr, skipAdopted ? s.adoptedCount : 0);
  if (chosen >= 0) {
    const std::vector<double>& record = records[static_cast<std::size_t>(chosen)];
    s.adoptedRecords.at(s.adoptedCount++) = recordNumber(record[0]);
    std::vector<double> values(record.begin() + 1, record.begin() + 1 + static_cast<std::ptrdiff_t>(n));
    if (acceptPeerValues(values.data(), s.n, s.variables.data()) && s.env->isPermutationFeasible(values.data())) {
      std::copy(values.begin(), values.end(), point);
      *score = s.evaluatePoint(point, false);
      const double o = s.env->objectiveValue(false);
      const double v = s.env->constraintViolation(false);
      std::vector<double> reported = s.env->reportValues();

      if (!s.bestPublished && requireBetter) {
        const bool ownNoWorse = feasibility ? s.bestCompleteViolation <= v + 1e-8
                                            : s.bestCompleteViolation < 1e-8 &&
                                                  sign * s.bestCompleteObjective <= sign * o + 1e-8;
        if (ownNoWorse) publishBest(s);
      }
      const bool better = feasibility ? v < s.bestCompleteViolation
                                      : sign * o < sign * s.bestCompleteObjective && v < 1e-8;
      if (better) {
        std::copy(point, point + s.n, s.best.begin());
        s.bestScore = s.evaluatePoint(s.best.data(), true);
        s.bestObjective = s.env->objectiveValue(true);
        s.bestViolation = s.env->constraintViolation(true);
        s.bestCompleteScore = *score;
        s.bestCompleteObjective = o;
        s.bestCompleteViolation = v;
        s.reportValues = std::move(reported);
        s.newBestFeatures();
        s.bestPublished = true;
        s.updateFeatures();
      }
      return true;
    }
  }
  if (!s.bestPublished && requireBetter && (feasibility || s.bestCompleteViolation < 1e-8)) publishBest(s);
  return false;
}

}  // namespace Dialectic
