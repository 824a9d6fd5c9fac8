// An interpreter inside a benchmark program, with the built module importable.
#pragma once

#include <pybind11/embed.h>

// The names that `setup` defines, run once in a fresh scope. The interpreter
// lives until the process ends (finalising it under a running benchmark
// library would tear down objects still in use). One setup per program.
inline pybind11::dict& embeddedScope(const char* setup) {
  static pybind11::scoped_interpreter* interpreter = new pybind11::scoped_interpreter();
  static pybind11::dict* names = [setup] {
    pybind11::module_::import("sys").attr("path").attr("insert")(0, UPTARVIK_MODULE_DIR);
    auto* d = new pybind11::dict();
    pybind11::exec(setup, *d);
    return d;
  }();
  (void)interpreter;
  return *names;
}
