#!/usr/bin/env bash
# apple_check.sh IMAGE...: Apple's HFS checker (fsck_hfs, Disk First Aid's engine)
# judges each image, read-only. Exits 0 when it finds every volume OK, 1 (with its
# report) when it does not. Where the checker is missing (../shared/tools/fsck_hfs
# beside the source tree, or fsck_hfs on PATH), says so and exits 0.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
checker=$here/../shared/tools/fsck_hfs
[ -x "$checker" ] || checker=$(command -v fsck_hfs || true)
if [ -z "$checker" ]; then
    echo "Apple's checker (fsck_hfs) not found: its verdicts are skipped" >&2
    exit 0
fi
status=0
# The volume name in the verdict is Mac OS Roman, not text of the locale: the
# verdict is matched byte by byte.
for image in "$@"; do
    if ! report=$("$checker" -n -f -d "$image" 2>&1) || ! LC_ALL=C grep -q '^\*\* The volume .* appears to be OK\.$' <<<"$report"; then
        printf 'Apple'\''s checker rejects %s:\n%s\n' "$image" "$report" >&2
        status=1
    fi
done
exit $status
