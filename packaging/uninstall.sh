#!/usr/bin/env bash
# Removes from DESTDIR exactly the files that installing BUILD puts there. The list
# comes from installing BUILD into a scratch folder first, so it holds whatever
# this version installs, under the prefix BUILD was configured with. Then the
# folders the installation created (BUILD/created-folders, noted by install.sh)
# and those that hold only volmint's files go too, once empty; a folder that was
# there before the installation stays.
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
created=()
[ -f "$build/created-folders" ] && mapfile -t created <"$build/created-folders"
while IFS= read -r -d '' dir; do
    target=$destdir${dir#"$staging"}
    case $dir in
    */include/mkvol | */cmake/volmint) ;;
    *) printf '%s\n' "${created[@]}" | grep -qxF -- "$target" || continue ;;
    esac
    rmdir "$target" 2>/dev/null && echo "removed $target/" || true
done < <(find "$staging" -mindepth 1 -depth -type d -print0)
