#!/usr/bin/env bash
# Installs BUILD into DESTDIR (stripped), first noting in BUILD/created-folders
# the folders the installation creates, so that uninstall.sh can remove them
# again once they are empty and leave every folder that was there before.
#   install.sh BUILD [DESTDIR]
set -euo pipefail
build=$1
destdir=${2:-}
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
DESTDIR=$staging cmake --install "$build" >/dev/null
while IFS= read -r -d '' dir; do
    target=$destdir${dir#"$staging"}
    [ -e "$target" ] || printf '%s\n' "$target"
done < <(find "$staging" -mindepth 1 -type d -print0) >"$build/created-folders"
DESTDIR=$destdir cmake --install "$build" --strip
