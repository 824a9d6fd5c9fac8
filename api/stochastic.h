// The environment's distributions and stochastic settings. The handle class
// declares them, stochastic.cpp defines them and the Python binding
// registers them, the categorical forms from the table below.
#pragma once

#include <vector>

// The forms of categorical_distribution in registration order, FORM(Weights,
// Values, extra...): real weights before integer ones for each kind of
// values; integer values before real ones; Boolean values last.
#define TARVIK_CATEGORICAL_FORMS(FORM, ...)                                               \
  FORM(const std::vector<double>&, const std::vector<double>&, __VA_ARGS__)               \
  FORM(const std::vector<double>&, const std::vector<long>&, __VA_ARGS__)                 \
  FORM(const std::vector<long>&, const std::vector<double>&, __VA_ARGS__)                 \
  FORM(const std::vector<long>&, const std::vector<long>&, __VA_ARGS__)                   \
  FORM(const std::vector<double>&, const std::vector<bool>&, __VA_ARGS__)                 \
  FORM(const std::vector<long>&, const std::vector<bool>&, __VA_ARGS__)
