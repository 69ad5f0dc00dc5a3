# Test trees for volmint-fill, shared by its interop test and its benchmark.
# Sourced; each function makes its tree under a folder that must exist.

# count files of pseudo-random sizes in [0, 2 * mean] (at most 128 KiB) into the
# folders given in turn; every tenth a whole number of 512-byte sectors, every
# fiftieth empty. The contents are pieces of one random text, each file from its
# own offset.
make_files() { # count mean seed folders...
    local count=$1 mean=$2 seed=$3 pool
    shift 3
    pool=$(mktemp)
    head -c 98304 /dev/urandom | base64 -w0 > "$pool"
    awk -v count="$count" -v mean="$mean" -v seed="$seed" -v folders="$*" -v poolfile="$pool" 'BEGIN {
        getline pool < poolfile
        srand(seed); n = split(folders, f, " ")
        for (i = 0; i < count; i++) {
            size = int(rand() * 2 * mean)
            if (i % 10 == 1) size = 512 * int(size / 512)
            if (i % 50 == 3) size = 0
            path = sprintf("%s/file-%05d.dat", f[i % n + 1], i)
            printf "%s", substr(pool, int(rand() * (length(pool) - size)) + 1, size) > path
            close(path)
        }
    }'
    rm -f "$pool"
}

# 1,000 files, about 50 MiB, in 20 folders nested six deep (and the root).
make_tree1000() { # folder
    local folders=("$1") chain path level
    for chain in a b c; do
        path=$1
        for level in 1 2 3 4 5 6; do path=$path/$chain$level; folders+=("$path"); done
    done
    folders+=("$1/d1" "$1/d1/d2")
    mkdir -p "${folders[@]}"
    make_files 1000 52428 1000 "${folders[@]}"
}

# 10,000 small files in 20 folders.
make_small10000() { # folder
    local folders=() i
    for i in $(seq -w 1 20); do folders+=("$1/folder$i"); done
    mkdir -p "${folders[@]}"
    make_files 10000 200 10000 "${folders[@]}"
}
