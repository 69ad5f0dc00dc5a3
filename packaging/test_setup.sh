# Sourced by the installation, package and example tests, with their arguments
# SOURCE_DIR CXX: sets src and cxx, a scratch folder work removed on exit, fail(),
# and mk, which runs the Makefile as a user runs it (not with the variables of a
# make above this test) with its build folders in the scratch folder.
set -euo pipefail
src=$(realpath "$1")
cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset MAKEFLAGS MFLAGS MAKELEVEL
mk() { make -s -C "$src" BUILD="$work/build" CXX="$cxx" "$@" >"$work/make.log" 2>&1 || { cat "$work/make.log"; fail "make $*"; }; }
