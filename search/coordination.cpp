/*
 * Coordinates the processes of one run through files under TarvikPath/tmp. In setUpCoordination,
 * process 0 builds and empties the exchange directories, and every other process only reseeds its
 * generator. Records are read whole, screened for finite heads, then chosen by key, and finally
 * checked value by value against the variables' domains before they are adopted. SiblingTools
 * holds the background aggregator started after the optional prune step, and kills and reaps it on
 * every release.
 */
#include "search/coordination.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/extend.hpp>

#include "core/variables.h"
#include "search/messages.h"
#include "search/solution_file.h"

namespace Dialectic {

namespace {

// A directory reached without following a symlink in its last component.
bool isRealDirectory(const std::string& path) {
  // lstat does not follow a final symlink, so a symlink to a directory fails S_ISDIR and is
  // refused.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // Examples: "x" gives ".", "/x" gives "/", and "a/b/c" gives "a/b".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads up to size bytes, resuming after interruptions; the bytes read.
std::size_t readAll(int fd, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, data + done, size - done);
    // An interrupted read is retried. Any other error, or end of file, stops the loop and returns
    // the count so far, so callers must compare it with what they asked for.
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Lists the names in a directory (without . and ..); raises when it cannot be read.
std::vector<std::string> entriesOf(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) directoryError("read the directory", path, errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on error, so errno is cleared first and saved before
  // closedir can change it.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) directoryError("read the directory", path, error);
  return names;
}

}  // namespace

// ---- Exchange files ----

bool readDoubleRecords(std::vector<std::vector<double>>& records, std::size_t length, const std::string& path) {
  // Only the last component of the parent is checked for a symlink. A zero length would divide by
  // zero below.
  if (length == 0 || !isRealDirectory(parentOf(path))) return false;
  // O_NOFOLLOW rejects a symlinked file, and O_NONBLOCK keeps open from waiting for a FIFO writer;
  // the regular-file test then rejects the FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  const std::size_t whole = static_cast<std::size_t>(info.st_size) / sizeof(double);
  // Example: length 4 and a 100-byte file give 12 doubles, so 3 records; the trailing 4 bytes are
  // dropped.
  const std::size_t count = whole / length;
  if (count == 0) {
    ::close(fd);
    return false;
  }
  std::vector<double> data(count * length);
  // The file may have shrunk since fstat: only what was read counts.
  const std::size_t got = readAll(fd, reinterpret_cast<char*>(data.data()), data.size() * sizeof(double));
  ::close(fd);
  const std::size_t read = got / (length * sizeof(double));
  if (read == 0) return false;
  records.reserve(records.size() + read);
  for (std::size_t k = 0; k < read; ++k)
    records.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(k * length),
                         data.begin() + static_cast<std::ptrdiff_t>((k + 1) * length));
  return true;
}

bool writeExchangeRecord(const double* data, std::size_t count, const std::string& path) noexcept {
  try {
    if (!isRealDirectory(parentOf(path))) return false;
    writeDoublesAtomic(data, count, path);
    return true;
  } catch (...) {
    // A peer directory that is not there (yet) must not end the search.
    return false;
  }
}

// ---- Directories ----

std::string coordinationBaseDirectory() {
  // Unlike the checks elsewhere, stat follows symlinks, so TarvikPath may itself be a link to a
  // directory.
  const char* value = std::getenv("TarvikPath");
  if (value == nullptr) throw std::runtime_error(messages::tarvikPathUnset);
  const std::string base = value;
  if (base.empty() || base[0] != '/') tarvikPathNotAbsolute(base);
  struct stat info {};
  if (::stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) tarvikPathNotDirectory(base);
  return base;
}

ExchangePaths exchangePaths(const std::string& base, int processID, int runID, int environmentId,
                            int searchNumber) {
  ExchangePaths p;
  p.baseDirectory = base;
  p.coordinationDirectory = base + "/tmp";
  p.runGroup = p.coordinationDirectory + "/" + std::to_string(runID);
  // Example: base /w, run 5, environment 1, search 3 and process 2 give
  // /w/tmp/5/TarvikLS_1_3/out_2.file. A negative process id gives a name like out_-2.file, which
  // isOwnFileName accepts.
  p.runDirectory = p.runGroup + "/TarvikLS_" + std::to_string(environmentId) + "_" + std::to_string(searchNumber);
  p.outPath = p.runDirectory + "/out_" + std::to_string(processID) + ".file";
  p.inPath = p.runDirectory + "/in.file";
  return p;
}

void makeDirectory(const std::string& path) {
  // mkdir does not create parents, so callers create each level in order. An existing entry is
  // accepted only when lstat shows a real directory.
  if (::mkdir(path.c_str(), 0700) == 0) return;
  const int error = errno;
  if (error == EEXIST) {
    if (isRealDirectory(path)) return;
    notAnExchangeDirectory(path);
  }
  directoryError("create the directory", path, error);
}

bool isOwnFileName(const std::string& name) {
  if (name == "in.file" || startsWith(name, "in.file.help")) return true;
  if (!startsWith(name, "out_")) return false;
  const std::size_t dot = name.find(".file", 4);
  if (dot == std::string::npos || dot == 4) return false;
  // out_<process>.file or one of its temporaries out_<process>.file.help...
  const std::size_t first = name[4] == '-' ? 5 : 4;
  if (first == dot) return false;
  for (std::size_t i = first; i < dot; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  const std::string rest = name.substr(dot + 5);
  return rest.empty() || startsWith(rest, ".help");
}

void clearDirectory(const std::string& path) {
  for (const std::string& name : entriesOf(path)) {
    if (!isOwnFileName(name)) continue;
    const std::string file = path + "/" + name;
    struct stat info {};
    // lstat keeps symlinks and subdirectories that merely carry an own name from being unlinked.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) directoryError("remove", file, errno);
  }
}

void prepareExchangeDirectories(const ExchangePaths& paths, bool clearRunGroup) {
  makeDirectory(paths.coordinationDirectory);
  if (clearRunGroup && isRealDirectory(paths.runGroup)) {
    // Leftovers of an earlier run; what cannot be removed stays.
    try {
      for (const std::string& name : entriesOf(paths.runGroup)) {
        if (!startsWith(name, "TarvikLS_")) continue;
        const std::string dir = paths.runGroup + "/" + name;
        if (!isRealDirectory(dir)) continue;
        // Failures are swallowed per directory, and rmdir fails silently while foreign files
        // remain, so one stubborn directory does not stop the others.
        try {
          clearDirectory(dir);
        } catch (const std::exception&) {
        }
        ::rmdir(dir.c_str());
      }
    } catch (const std::exception&) {
    }
  }
  makeDirectory(paths.runGroup);
  makeDirectory(paths.runDirectory);
  // The run directory is cleared even when it was just made, so no in or out files of an earlier
  // search survive in an existing one.
  clearDirectory(paths.runDirectory);
}

std::uint32_t processSeed(int processID) {
  // Example: process 3 gives 21 + 13776 = 13797; process 20000 gives 140000 % 100000 + 13776 =
  // 53776. Taking the absolute value in 64 bits avoids overflow at INT_MIN.
  const long long p = std::llabs(static_cast<long long>(processID));
  return static_cast<std::uint32_t>((p * 7) % 100000 + 13776);
}

ExchangePaths setUpCoordination(int processID, int runID, int environmentId, int searchNumber) {
  const std::string base = coordinationBaseDirectory();
  const ExchangePaths paths = exchangePaths(base, processID, runID, environmentId, searchNumber);
  // Only process 0 touches the directories. Writes by the others return false while the
  // directories are missing.
  if (processID != 0)
    Tarvik_Impl::seedGenerator(processSeed(processID));
  else
    prepareExchangeDirectories(paths, environmentId == 1 && searchNumber == 1);
  return paths;
}

// ---- Choosing and checking a peer's record ----

int recordNumber(double value) { return static_cast<int>(std::lround(value)); }

int choosePeerRecord(const std::vector<std::vector<double>>& records, std::size_t n, bool feasibilityPhase,
                     double ownKey, bool requireBetter, const int* skipped, int skippedCount) {
  const std::size_t length = n + 3;
  auto usable = [&](const std::vector<double>& r) {
    return r.size() == length && std::isfinite(r[0]) && std::isfinite(r[n + 1]) && std::isfinite(r[n + 2]) &&
           std::fabs(r[0]) <= static_cast<double>(INT_MAX);
  };
  auto keyOf = [&](const std::vector<double>& r) { return feasibilityPhase ? r[n + 1] : r[n + 2]; };

  // best is the lowest key among ownKey and all usable records, skipped ones included. Outside the
  // feasibility phase, only records with a violation below 1e-8 count, and the fabs bound lets
  // recordNumber convert r[0] to int without overflow.
  double best = ownKey;
  for (const auto& r : records)
    if (usable(r) && (feasibilityPhase || r[n + 1] < 1e-8)) best = std::min(best, keyOf(r));

  int chosen = -1;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const auto& r = records[k];
    if (!usable(r)) continue;
    if (!feasibilityPhase && r[n + 1] >= 1e-8) continue;
    // With requireBetter, only records within 1e-8 of best stay. Example: ownKey 5 and keys 3 and
    // 4 give best 3, so 4 is dropped and 3 is chosen. Ties keep the earliest record.
    if (requireBetter && keyOf(r) > best + 1e-8) continue;
    if (skipped != nullptr && std::find(skipped, skipped + skippedCount, recordNumber(r[0])) != skipped + skippedCount)
      continue;
    if (chosen < 0 || keyOf(r) < keyOf(records[static_cast<std::size_t>(chosen)])) chosen = static_cast<int>(k);
  }
  // The tolerance above can admit a key slightly above best, and so at or just above ownKey; this
  // last test demands a key strictly below the own one.
  if (chosen >= 0 && requireBetter && !(keyOf(records[static_cast<std::size_t>(chosen)]) < ownKey)) return -1;
  return chosen;
}

bool acceptPeerValues(double* values, int n, Variable* const* variables) {
  for (int i = 0; i < n; ++i) {
    const Variable& r = *variables[i];
    const double v = values[i];
    switch (domainFault(r, v, 1e-8)) {
      case DomainFault::outOfBounds:
        std::cout << "1: " << i << " " << r.kind << " " << r.lower << " " << r.upper << " " << v << "\n" << std::flush;
        return false;
      case DomainFault::notIntegral:
        std::cout << "2: " << i << " " << r.kind << " " << v << "\n" << std::flush;
        return false;
      case DomainFault::notListed:
        return false;
      case DomainFault::none:
        break;
    }
    // Within the tolerance outside a bound: the point adopted lies inside.
    values[i] = Variable::isIntegerKind(r.kind) ? std::round(v) : std::clamp(v, r.lower, r.upper);
  }
  return true;
}

// ---- Sibling tools ----

long long siblingBudget(double budget, bool stepped) {
  // Example: a stepped budget of 12345 becomes ceil(12.345) = 13. The negated comparisons also
  // send NaN to the upper limit, and both limits keep the cast to long long in range.
  const double b = std::ceil(stepped ? 0.001 * budget : budget);
  if (!(b < 9e18)) return 9000000000000000000LL;
  if (!(b > -9e18)) return -9000000000000000000LL;
  return static_cast<long long>(b);
}

struct SiblingTools::Child {
  boost::process::child process;
};

SiblingTools::SiblingTools() = default;

SiblingTools::~SiblingTools() { release(); }

int SiblingTools::aggregatorId() const { return aggregator ? aggregator->process.id() : -1; }

namespace {

// Starts the program with the arguments. A child whose exec failed has
// already exited: it is reaped before the error is raised, or every failed
// start would leave a zombie behind.
boost::process::child startTool(const std::string& program, const std::vector<std::string>& arguments) {
  namespace bp = boost::process;
  // Passing error makes the constructor report a failed start there rather than throw, so the
  // reaping below happens before the exception.
  std::error_code error;
  pid_t failed = -1;
  bp::child child(bp::exe = program, bp::args = arguments, error,
                  bp::extend::on_error = [&failed](auto& executor, const std::error_code&) { failed = executor.pid; });
  if (!error) return child;
  if (failed > 0) {
    while (::waitpid(failed, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  throw std::system_error(error, failed > 0 ? "execve failed" : "the process could not be started");
}

// Kills (SIGKILL) and reaps the child when it is still there.
void killAndReap(boost::process::child& child) noexcept {
  std::error_code error;
  // running() reaps a child that has already exited; one still running is
  // not reaped yet, so its id cannot have been reused.
  if (child.running(error)) {
    const pid_t pid = child.id();
    // The library's terminate() reaps without waiting and may leave a zombie.
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Detaching afterwards leaves the object nothing to act on when it is destroyed.
  child.detach();
}

}  // namespace

void SiblingTools::start(const std::string& base, const std::string& runDirectory, const std::string& inPath,
                         int n, long long budget, bool prune) {
  // Any aggregator from an earlier call is killed and reaped first, so at most one is ever held.
  release();
  // program is reassigned before each start, so the error raised names the tool that failed.
  std::string program = base + "/bin/prune";
  try {
    if (prune) {
      boost::process::child pruning = startTool(program, {inPath, std::to_string(n)});
      // Reaper kills and reaps prune if waiting raises; after a normal exit, running() finds it
      // done and it is only detached.
      struct Reaper {
        boost::process::child& child;
        ~Reaper() { killAndReap(child); }
      } reaper{pruning};
      pruning.wait();  // resumes after interruptions; raises when waiting fails
    }
    program = base + "/scripts/tarvikagg.sh";
    aggregator = std::make_unique<Child>(
        Child{startTool(program, {runDirectory, inPath, std::to_string(n), std::to_string(budget)})});
  } catch (const std::system_error& e) {
    siblingToolError(program, e.what());
  }
}

void SiblingTools::stop() {
  std::cout << messages::terminatingAggregator << std::flush;
  release();
}

void SiblingTools::release() noexcept {
  // Returning on an empty pointer makes release idempotent, so stop, Guard and the destructor may
  // all call it.
  if (!aggregator) return;
  killAndReap(aggregator->process);
  aggregator.reset();
}

}  // namespace Dialectic
