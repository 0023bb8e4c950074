#!/usr/bin/env bash
# The pip install path on a machine without a system TBB and without root.
#
# Builds a CPU-only wheel in a fresh virtual environment with the system's
# TBB package hidden from CMake (so TBB must come from PyPI's tbb-devel),
# installs the wheel into a second fresh environment, and there checks that
# the module links and loads that environment's libtbb (ldd, and the
# libraries mapped into the process) and draws walks that obey the temporal
# invariant (check_wheel.py). Everything lives in one temporary folder that
# is removed at the end. Needs python3 with venv, a C++ compiler, and PyPI.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
python=${PYTHON:-python3}
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-wheel.XXXXXX")
trap 'rm -rf "$work"' EXIT
# pip's own temporary folders (isolated build environments) go there too.
mkdir "$work/tmp" && export TMPDIR="$work/tmp"
export PIP_DISABLE_PIP_VERSION_CHECK=1
export CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-$(nproc)}

passed=0
fail() { echo "wheel test FAILED: $*" >&2; exit 1; }
step() { echo "== $* ($(date +%T))"; }
ok() { passed=$((passed + 1)); }

# Where a system TBB keeps its CMake package (Debian: libtbb-dev), under /usr/lib
# and under /lib: with a merged /usr both exist, and CMake may find either.
arch=$(gcc -print-multiarch 2>/dev/null || true)
hidden="/usr/lib/${arch:+$arch/}cmake/TBB;/lib/${arch:+$arch/}cmake/TBB;/usr/lib64/cmake/TBB;/usr/lib/cmake/TBB"

step "CMake cannot see the system TBB with $hidden ignored"
mkdir -p "$work/probe"
cat > "$work/probe/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.24)
project(probe LANGUAGES CXX)
find_package(TBB CONFIG QUIET)
message(STATUS "probe: TBB_FOUND=${TBB_FOUND} TBB_DIR=${TBB_DIR}")
CMAKE
seen=$(cmake -S "$work/probe" -B "$work/probe/plain" | grep "probe:")
hid=$(cmake -S "$work/probe" -B "$work/probe/hidden" "-DCMAKE_IGNORE_PATH=$hidden" | grep "probe:")
echo "  without ignoring: ${seen#-- probe: }"
echo "  ignoring:         ${hid#-- probe: }"
[[ $hid == *"TBB_FOUND=0"* ]] || fail "CMake still finds a TBB: $hid"
ok

step "building a CPU-only wheel in a fresh environment"
"$python" -m venv "$work/build-env"
if ! "$work/build-env/bin/python" -m pip wheel -v --no-deps -w "$work/dist" \
      --config-settings=cmake.define.CORVANE_CUDA=OFF \
      "--config-settings=cmake.define.CMAKE_IGNORE_PATH=$hidden" \
      "--config-settings=build-dir=$work/build" \
      "$root" > "$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"; echo
  fail "pip wheel"
fi
grep -E "corvane: (CPU-only|no CUDA|building the GPU|TBB)" "$work/build.log" | sed 's/^/  /'
tbb_line=$(grep "corvane: TBB" "$work/build.log") || fail "no TBB line in the build log"
case "$tbb_line" in
  *" from /usr/"* | *" from /lib"*) fail "the wheel was built against the system TBB: $tbb_line" ;;
esac
wheel=$(ls "$work"/dist/corvane-*.whl)
echo "  $(basename "$wheel"): $(du -k "$wheel" | cut -f1) KiB"
ok

step "installing the wheel into another fresh environment"
"$python" -m venv "$work/run-env"
"$work/run-env/bin/python" -m pip install -q "$wheel" || fail "pip install"
env=$(cd "$work/run-env" && pwd -P)
echo "  installed: $("$work/run-env/bin/python" -m pip list 2>/dev/null | grep -iE '^(corvane|tbb|numpy) ' | tr -s ' ' | paste -sd, -)"
ok

step "the module links this environment's libtbb"
module=$(cd "$work" && "$work/run-env/bin/python" -c "import _corvane; print(_corvane.__file__)") ||
  fail "import _corvane"
readelf -d "$module" | grep -E "RUNPATH|RPATH" | sed 's/^ */  /'
libtbb=$(ldd "$module" | awk '/libtbb/ {print $3}')
echo "  ldd: libtbb => $libtbb"
[[ -n $libtbb ]] || fail "ldd shows no libtbb for $module"
[[ $(realpath "$libtbb") == "$env"/* ]] || fail "libtbb comes from $libtbb, not from $env"
ok

step "drawing and checking walks"
(cd "$work" && "$work/run-env/bin/python" "$here/check_wheel.py") || fail "walks"
ok

echo "wheel: $passed passed, 0 failed"
