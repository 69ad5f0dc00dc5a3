#!/usr/bin/env bash
# Loads volmint-fill's bash completion into bash and checks the candidates it offers.
#   completion_test.sh COMPLETION_FILE
# shellcheck source=frontend/completion_check.sh
source "$(dirname "$0")/../frontend/completion_check.sh" "$1" volmint-fill _volmint_fill
mkdir files
expect "--help --version -dry-run -force -plain -size -strict -zeros" volmint-fill -
expect "-size -strict" volmint-fill disk.nqd -s
expect "-dry-run" volmint-fill disk.nqd -d
expect "disk.nqd files notes.txt sub" volmint-fill ""
expect "disk.nqd" volmint-fill -force d
expect "sub/inner.nqd" volmint-fill -size 20M sub/
expect "" volmint-fill -size ""
expect "" volmint-fill -zeros disk.nqd ""
expect "files sub" volmint-fill disk.nqd Play ""
expect "files" volmint-fill -size 20M disk.nqd -force Play f
expect "" volmint-fill disk.nqd Play files ""
[ "$failures" -eq 0 ]
