// Report values printed beside the search's progress lines, the reader of a
// starting point, and the evaluation-interface operations that no caller
// uses (a consistency check, adaptive constraint weights).
#pragma once

#include <string>
#include <vector>

namespace Tarvik_Impl {

class Env;
class TermWrapper;

// Printed beside the progress lines; set through Env::setReport.
struct ReportSettings {
  std::vector<TermWrapper*> reportTerms;
  std::vector<std::string> reportNames;
  double reportInterval = 50.0;
  int verbosity = 0;
};

// Current value of every report term, as doubles, in report order.
std::vector<double> reportValues(const Env& env);
// One block on standard output: a tab, then "name = value; " for each name,
// four to a line, each further line after a newline and a tab; then a
// newline. Nothing at all for an empty list.
void printReport(const Env& env, const std::vector<double>& values);

// Reads n doubles (host byte order) from path into array. False, with the
// array untouched and errno set, when the file cannot be opened. Anything but
// a regular file (refused without waiting on a FIFO or a device), a file that
// is not exactly 8 x n bytes, or a failed read throws std::runtime_error and
// also leaves the array untouched.
bool readSolutionFile(double* array, int n, const char* path);

// Moves every installed variable to a random neighbouring value, evaluates
// incrementally and again in full, prints the terms whose values differ.
bool safeEvalcheck(Env& env);

// Adaptive constraint weighting.
double evaluatePenalty(Env& env, const double* point, bool check);
void updateConstraintWeights(Env& env);
void applyConstraintWeights(Env& env);
void addObjectiveToPenalty(Env& env);
bool buildWeightedPenalty(Env& env);
void halveConstraintWeights(Env& env);
void resetConstraintWeights(Env& env);

}  // namespace Tarvik_Impl
