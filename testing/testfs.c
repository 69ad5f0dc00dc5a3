/* A small in-memory FUSE file system for volmint's tests, standing in for the file
 * systems users write images to. Like many FUSE file systems it has no unnamed
 * (O_TMPFILE) files and no hard links, but renames atomically, with or without
 * replacing. Options make it write slowly (so that a signal lands mid-write),
 * report a write-back failure only when a file is flushed or closed (as NFS, CIFS
 * and many FUSE file systems do), or let another program create NAME just before
 * volmint creates any file.
 *   testfs MOUNTPOINT [--slow-write-ms=N] [--fail-fsync] [--fail-flush] [--race=NAME]
 * Runs in the foreground, single-threaded, until unmounted. */
#define _GNU_SOURCE /* RENAME_NOREPLACE */
/* Must come before fuse.h, which picks the callback signatures by it: those of libfuse 3, where
   getattr, chmod and truncate also take a fuse_file_info and rename takes flags. */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The name is kept without its leading slash. The slot owns data, a heap block, and a slot of all
   zeros is a free one. */
struct file {
    char name[256];
    unsigned char *data;
    size_t size;
    mode_t mode;
    int used;
};

/* The whole file system: one flat directory of at most 64 files. Every callback finds its file
   here again by path, with no handle kept between calls and no lock, which is why main insists on
   a single thread. */
static struct file files[64];
static struct {
    int slow_write_ms;
    int fail_fsync;
    int fail_flush;
    char *race;
} config;

static struct file *find_name(const char *name) {
    for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
        if (files[i].used && strcmp(files[i].name, name) == 0) {
            return &files[i];
        }
    }
    return NULL;
}

static struct file *find(const char *path) { return find_name(path + 1); }

/* Growing zero-fills the new bytes; shrinking only lowers size and keeps the block. Going from 5
   bytes to 2 and back to 4 therefore gives zeros at 2 and 3, not the old bytes. When memory runs
   out the file is left as it was. */
static int resize(struct file *f, size_t size) {
    if (size > f->size) {
        unsigned char *bigger = realloc(f->data, size);
        if (bigger == NULL) {
            return -ENOSPC;
        }
        memset(bigger + f->size, 0, size - f->size);
        f->data = bigger;
    }
    f->size = size;
    return 0;
}

/* Takes the first free slot for an empty file. NULL means that the table is full or the name has
   more than 255 bytes. It does not look for an existing file of that name, so callers do that
   first. */
static struct file *add(const char *path) {
    for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
        if (!files[i].used && strlen(path + 1) < sizeof files[i].name) {
            memset(&files[i], 0, sizeof files[i]);
            strcpy(files[i].name, path + 1);
            files[i].mode = 0644;
            files[i].used = 1;
            return &files[i];
        }
    }
    return NULL;
}

static int fs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    const struct file *f = find(path);
    if (f == NULL) {
        return -ENOENT;
    }
    st->st_mode = S_IFREG | f->mode;
    st->st_nlink = 1;
    st->st_size = (off_t)f->size;
    return 0;
}

static int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info *fi,
                      enum fuse_readdir_flags flags) {
    (void)path, (void)offset, (void)fi, (void)flags;
    /* A zero offset given to fill tells libfuse that the whole directory comes in this one call,
       so the offset argument can be ignored. */
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
        if (files[i].used) {
            fill(buf, files[i].name, NULL, 0, 0);
        }
    }
    return 0;
}

static int fs_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
    /* This happens before the lookup below, so creating the raced name itself with O_EXCL fails
       with EEXIST. When another name is being created, both files exist afterwards and the clash
       comes at the rename. */
    if (config.race != NULL && find_name(config.race) == NULL) {
        /* Someone else was quicker. */
        char race_path[258];
        snprintf(race_path, sizeof race_path, "/%s", config.race);
        struct file *other = add(race_path);
        if (other == NULL || resize(other, 5) != 0) {
            return -ENOSPC;
        }
        memcpy(other->data, "other", 5);
    }
    struct file *f = find(path);
    if (f != NULL && (fi->flags & O_EXCL)) {
        return -EEXIST;
    }
    if (f == NULL && (f = add(path)) == NULL) {
        return -ENOSPC;
    }
    f->mode = mode & 07777;
    return 0;
}

static int fs_open(const char *path, struct fuse_file_info *fi) {
    struct file *f = find(path);
    if (f == NULL) {
        return -ENOENT;
    }
    if (fi->flags & O_TRUNC) {
        /* The old block is kept; resize clears whatever part of it is used again. */
        f->size = 0;
    }
    return 0;
}

static int fs_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi) {
    (void)fi;
    const struct file *f = find(path);
    if (f == NULL) {
        return -ENOENT;
    }
    /* Returning 0 here is end of file, and it also keeps the subtraction below from wrapping. */
    if ((size_t)offset >= f->size) {
        return 0;
    }
    if (size > f->size - (size_t)offset) {
        size = f->size - (size_t)offset;
    }
    memcpy(buf, f->data + offset, size);
    return (int)size;
}

static int fs_write(const char *path, const char *buf, size_t size, off_t offset, struct fuse_file_info *fi) {
    (void)fi;
    struct file *f = find(path);
    if (f == NULL) {
        return -ENOENT;
    }
    /* With a single thread, the pause also holds up every other request to the file system. */
    if (config.slow_write_ms > 0) {
        const struct timespec pause = {0, config.slow_write_ms * 1000000L};
        nanosleep(&pause, NULL);
    }
    /* A write beyond the end leaves a gap of zeros: 4 bytes at offset 20 of a 10-byte file make it
       24 bytes long, with 10 to 19 zero. */
    if ((size_t)offset + size > f->size) {
        const int error = resize(f, (size_t)offset + size);
        if (error != 0) {
            return error;
        }
    }
    memcpy(f->data + offset, buf, size);
    return (int)size;
}

static int fs_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
    (void)fi;
    struct file *f = find(path);
    return f == NULL ? -ENOENT : resize(f, (size_t)size);
}

static int fs_unlink(const char *path) {
    struct file *f = find(path);
    if (f == NULL) {
        return -ENOENT;
    }
    /* Freed before the slot is cleared, since clearing loses the pointer and makes the slot free
       for reuse. */
    free(f->data);
    memset(f, 0, sizeof *f);
    return 0;
}

/* Every check comes before the first change, so a refused rename leaves both files as they were.
   Flags other than RENAME_NOREPLACE, such as an exchange, are refused. */
static int fs_rename(const char *from, const char *to, unsigned int flags) {
    struct file *f = find(from);
    struct file *old = find(to);
    if (f == NULL) {
        return -ENOENT;
    }
    if (flags & ~RENAME_NOREPLACE) {
        return -EINVAL;
    }
    if (old != NULL && (flags & RENAME_NOREPLACE)) {
        return -EEXIST;
    }
    if (strlen(to + 1) >= sizeof f->name) {
        return -ENAMETOOLONG;
    }
    /* Renaming a file to its own name must not free it. */
    if (old != NULL && old != f) {
        free(old->data);
        memset(old, 0, sizeof *old);
    }
    strcpy(f->name, to + 1);
    return 0;
}

static int fs_chmod(const char *path, mode_t mode, struct fuse_file_info *fi) {
    (void)fi;
    struct file *f = find(path);
    if (f == NULL) {
        return -ENOENT;
    }
    f->mode = mode & 07777;
    return 0;
}

/* The data is already stored by then: only the report is a failure, after every write has
   succeeded. */
static int fs_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
    (void)path, (void)datasync, (void)fi;
    return config.fail_fsync ? -EIO : 0;
}

static int fs_flush(const char *path, struct fuse_file_info *fi) {
    (void)path, (void)fi;
    return config.fail_flush ? -EIO : 0;
}

/* Times are accepted and dropped, so that setting them on an existing file succeeds. */
static int fs_utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi) {
    (void)tv, (void)fi;
    return find(path) == NULL ? -ENOENT : 0;
}

/* Removing an open file removes it at once, with no hidden renamed copy. */
static void *fs_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
    (void)conn;
    cfg->hard_remove = 1;
    return NULL;
}

static const struct fuse_operations operations = {
    .init = fs_init,
    .getattr = fs_getattr,
    .readdir = fs_readdir,
    .create = fs_create,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .truncate = fs_truncate,
    .unlink = fs_unlink,
    .rename = fs_rename,
    .chmod = fs_chmod,
    .fsync = fs_fsync,
    .flush = fs_flush,
    .utimens = fs_utimens,
};

/* The flag options store 1 in their int field; the others store the value parsed from the text, so
   --slow-write-ms=20 stores 20. */
static const struct fuse_opt options[] = {
    {"--slow-write-ms=%d", offsetof(__typeof__(config), slow_write_ms), 0},
    {"--fail-fsync", offsetof(__typeof__(config), fail_fsync), 1},
    {"--fail-flush", offsetof(__typeof__(config), fail_flush), 1},
    {"--race=%s", offsetof(__typeof__(config), race), 0},
    FUSE_OPT_END,
};

int main(int argc, char **argv) {
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    /* Takes the options above out of args and leaves the rest, the mount point among them, for
       fuse_main, which would refuse options it does not know. */
    if (fuse_opt_parse(&args, &config, options, NULL) == -1) {
        return 2;
    }
    /* In the foreground, so that the process that was started is the server itself; then
       single-threaded, which the unlocked table needs. */
    fuse_opt_add_arg(&args, "-f");
    fuse_opt_add_arg(&args, "-s");
    return fuse_main(args.argc, args.argv, &operations, NULL);
}
