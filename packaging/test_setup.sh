# Sourced by the installation, package and example tests, with their arguments
# SOURCE_DIR CXX: sets src and cxx, a scratch folder work removed on exit, fail(),
# and mk, which runs the Makefile as a user runs it, with its build folders in the
# scratch folder. A make above this test (make check BUILD=... CMAKE_FLAGS=...)
# exports its command-line variables; none of them may reach this one.
set -euo pipefail
src=$(realpath "$1")
cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset MAKEFLAGS MFLAGS MAKELEVEL BUILD PREFIX DESTDIR CMAKE_FLAGS CXX JOBS FUZZ_SECONDS
mk() { make -s -C "$src" BUILD="$work/build" CXX="$cxx" "$@" >"$work/make.log" 2>&1 || { cat "$work/make.log"; fail "make $*"; }; }
