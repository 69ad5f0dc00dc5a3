#!/usr/bin/env bash
# Removes from DESTDIR exactly the files that installing BUILD puts there. The list
# comes from installing BUILD into a scratch folder first, so it holds whatever
# this version installs, under the prefix BUILD was configured with.
#   uninstall.sh BUILD [DESTDIR]
set -euo pipefail
build=$1
destdir=${2:-}
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
DESTDIR=$staging cmake --install "$build" >/dev/null
while IFS= read -r -d '' file; do
    target=$destdir${file#"$staging"}
    if [ -e "$target" ] || [ -L "$target" ]; then
        rm -f "$target"
        echo "removed $target"
    fi
done < <(find "$staging" ! -type d -print0)
# The folders that hold only volmint's files go too, once empty.
while IFS= read -r -d '' dir; do
    rmdir "$destdir${dir#"$staging"}" 2>/dev/null || true
done < <(find "$staging" -depth -type d \( -path '*/include/mkvol' -o -path '*/cmake/volmint' \) -print0)
