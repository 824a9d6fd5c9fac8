#!/usr/bin/env bash
# Builds uptarvik from a fresh Debian machine.
#   ./build.sh test             install what is missing, build, run the test suite
#   ./build.sh example [name]   build the module and run an example model (default: knapsack)
#   ./build.sh build            install what is missing and build only
# PYTHON312=/path/to/python3.12 selects the interpreter; BUILD_DIR the build folder (default: build);
# JOBS the number of parallel build and test jobs (default: the number of cores).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir=${BUILD_DIR:-$here/build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

packages=(cmake g++ make pkg-config pybind11-dev libeigen3-dev libboost-dev libboost-filesystem-dev
          coinor-libclp-dev libgtest-dev libbenchmark-dev)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "error: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

find_python() {
  if [ -n "${PYTHON312:-}" ]; then
    [ -x "$PYTHON312" ] || { echo "error: PYTHON312=$PYTHON312 is not an executable" >&2; exit 1; }
    echo "$PYTHON312"; return
  fi
  local root
  root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")
  local candidate
  for candidate in "$root"/versions/3.12*/bin/python3.12; do
    [ -x "$candidate" ] && { echo "$candidate"; return; }
  done
  echo "error: CPython 3.12 not found. uptarvik builds against CPython 3.12 with its headers." >&2
  echo "       Install it under pyenv (pyenv install 3.12) or set PYTHON312=/path/to/python3.12." >&2
  exit 1
}

configure_and_build() {
  install_missing
  local python
  python=$(find_python)
  echo "Using $python"
  cmake -S "$here" -B "$build_dir" -DPython_EXECUTABLE="$python" ${CMAKE_ARGS:-}
  cmake --build "$build_dir" -j "$jobs"
}

case "${1:-test}" in
  test)
    configure_and_build
    cd "$build_dir" && ctest --output-on-failure -j "$jobs"
    ;;
  build)
    configure_and_build
    ;;
  example)
    configure_and_build
    name=${2:-knapsack}
    script="$here/examples/$name.py"
    if [ ! -f "$script" ]; then
      echo "No example model '$name'. Available: $(cd "$here/examples" && ls *.py | sed 's/\.py$//' | tr '\n' ' ')" >&2
      exit 1
    fi
    PYTHONPATH="$build_dir${PYTHONPATH:+:$PYTHONPATH}" "$(find_python)" "$script"
    ;;
  *)
    echo "usage: $0 test | build | example [name]" >&2
    exit 2
    ;;
esac
