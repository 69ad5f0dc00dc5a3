/* The floor of volmint's write pattern: make the image file as volmint does and
 * issue exactly the system calls volmint makes on it, with nothing computed: an
 * unnamed file in the target's directory, one write per region (boot blocks,
 * master directory block, bitmap, the extents tree's header node, the catalog's
 * header and leaf nodes, the Desktop sector), one seek over the free nodes of each
 * B-tree and one over the free area, one write of the alternate master directory
 * block and the last sector, then the flush, the link that names it, the close,
 * and the flush of the directory.
 *   floor DIR NAME NSECS NSECS_IN_MAP NNODES_IN_TREE */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static char zeros[1 << 20];

static int put(int fd, long nsecs) { return write(fd, zeros, (size_t)nsecs * 512) == nsecs * 512; }

static int pass(int fd, long nsecs) { return lseek(fd, (off_t)nsecs * 512, SEEK_CUR) != -1; }

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: floor DIR NAME NSECS NSECS_IN_MAP NNODES_IN_TREE\n");
        return 2;
    }
    const long nsecs = atol(argv[3]);
    const long map = atol(argv[4]);
    const long tree = atol(argv[5]);
    const long used = 2 + 1 + map + 2 * tree + 1;
    const int dir = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 || !put(fd, 2) || !put(fd, 1) || !put(fd, map) || !put(fd, 1) || !pass(fd, tree - 1) ||
        !put(fd, 2) || !pass(fd, tree - 2) || !put(fd, 1) || !pass(fd, nsecs - used - 2) || !put(fd, 2)) {
        return 1;
    }
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (fsync(fd) != 0 || linkat(AT_FDCWD, self, dir, argv[2], AT_SYMLINK_FOLLOW) != 0 || close(fd) != 0) {
        return 1;
    }
    return fsync(dir) == 0 && close(dir) == 0 ? 0 : 1;
}
