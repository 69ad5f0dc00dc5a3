#!/usr/bin/env bash
# Loads volmint's bash completion into bash and checks the candidates it offers.
#   completion_test.sh COMPLETION_FILE
# shellcheck source=testing/completion_check.sh
source "$(dirname "$0")/../testing/completion_check.sh" "$1" volmint _volmint
expect "-force" volmint -f
expect "-force -help -zeros" volmint -
expect "-zeros" volmint disk.nqd -z
expect "disk.nqd notes.txt sub" volmint ""
expect "disk.nqd" volmint -force d
expect "notes.txt" volmint -zeros -force no
expect "sub/inner.nqd" volmint sub/
expect "" volmint disk.nqd ""
expect "" volmint -force disk.nqd Play ""
[ "$failures" -eq 0 ]
