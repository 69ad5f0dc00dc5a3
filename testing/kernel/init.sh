#!/bin/busybox sh
# /init of the guest: mounts the image (the virtio disk) with the kernel's hfs
# driver, writes to it, reads it back, and reports between markers on the console.
# Expectations come on the kernel command line: volmint.free and volmint.total
# (bytes the master directory block promises), volmint.lines (size of the pattern
# file, as lines of `seq`) and volmint.files (small files to create). With
# volmint.mode=fill the image comes from volmint-fill and fill.sh checks it.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

for word in $(cat /proc/cmdline); do
    case "$word" in
    volmint.*=*) key=${word#volmint.}; eval "want_${key%%=*}=${key#*=}" ;;
    esac
done

echo "VOLMINT-BEGIN"
problems=0
fail() { echo "VOLMINT-FAIL: $*"; problems=$((problems + 1)); }
finish() {
    if dmesg | grep -i -E 'hfs' | grep -v -i -E 'loading|insmod'; then
        fail "the kernel log shows hfs messages"
    fi
    if [ "$problems" -eq 0 ]; then echo "VOLMINT-RESULT ok"; else echo "VOLMINT-RESULT fail"; fi
    sync
    poweroff -f
}

for m in $(cat /lib/modules/order); do
    insmod "/lib/modules/$m.ko" || fail "insmod $m"
done
# A guest time limit: a task that the driver leaves blocked in the kernel (a lock
# it waits for and holds itself) ends the run with the kernel's trace of it, and
# so does a run longer than four minutes, instead of a stuck test.
echo 20 > /proc/sys/kernel/hung_task_timeout_secs
watchdog() {
    t=0
    while [ $t -lt 240 ] && ! dmesg | grep -q 'blocked for more than'; do
        sleep 2
        t=$((t + 2))
    done
    if dmesg | grep -q 'blocked for more than'; then
        echo "VOLMINT-FAIL: a task hangs in the kernel; its trace:"
        dmesg | sed -n '/blocked for more than/,$p' | head -60
    else
        echo "VOLMINT-FAIL: no result within $t seconds"
    fi
    echo "VOLMINT-RESULT fail"
    poweroff -f -n # without the sync that the blocked task would hold up
}
watchdog &

n=0
while [ ! -b /dev/vda ] && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done

mkdir -p /mnt
[ "$want_mode" = fill ] && . /fill.sh
if ! mount -t hfs /dev/vda /mnt; then
    fail "mount"
    finish
fi

ls -a /mnt | grep -qx Desktop || fail "no Desktop file in the root: $(ls -a /mnt)"
set -- $(stat -f -c '%S %f %b' /mnt)
[ $(($1 * $2)) -eq "$want_free" ] || fail "statfs free $1 x $2, expected $want_free bytes"
[ $(($1 * $3)) -eq "$want_total" ] || fail "statfs total $1 x $3, expected $want_total bytes"

mkdir /mnt/Folder || fail "mkdir"
seq 1 "$want_lines" > /mnt/Folder/Pattern || fail "write the pattern file"
i=1
while [ $i -le "$want_files" ]; do
    echo "small file $i" > "/mnt/Folder/Small $i" || fail "create small file $i"
    i=$((i + 1))
done
sync
umount /mnt || fail "umount"

mount -t hfs -o ro /dev/vda /mnt || { fail "read-only mount"; finish; }
seq 1 "$want_lines" | cmp - /mnt/Folder/Pattern || fail "the pattern file reads back different"
i=1
while [ $i -le "$want_files" ]; do
    [ "$(cat "/mnt/Folder/Small $i")" = "small file $i" ] || fail "small file $i reads back different"
    i=$((i + 1))
done
[ "$(ls /mnt/Folder | wc -l)" -eq $((want_files + 1)) ] || fail "Folder lists $(ls /mnt/Folder | wc -l) entries"
umount /mnt
finish
