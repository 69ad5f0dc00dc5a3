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
# Added to what earlier installations noted, so that installing again over an
# installation keeps the folders the first one created on the list.
record=$build/created-folders
{
    [ ! -f "$record" ] || cat "$record"
    while IFS= read -r -d '' dir; do
        target=$destdir${dir#"$staging"}
        [ -e "$target" ] || printf '%s\n' "$target"
    done < <(find "$staging" -mindepth 1 -type d -print0)
} | sort -u >"$staging.list"
mv "$staging.list" "$record"
DESTDIR=$destdir cmake --install "$build" --strip
