/* The floor of volmint's write pattern: create the image file and issue exactly
 * the system calls volmint makes on it, with nothing computed: one write per
 * region (boot blocks, master directory block, bitmap, the extents tree's header
 * node, the catalog's header and leaf nodes, the Desktop sector), one seek over
 * the free nodes of each B-tree and one over the free area, one write of the
 * alternate master directory block and the last sector, and the close.
 *   floor PATH NSECS NSECS_IN_MAP NNODES_IN_TREE */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static char zeros[1 << 20];

static int put(int fd, long nsecs) { return write(fd, zeros, (size_t)nsecs * 512) == nsecs * 512; }

static int pass(int fd, long nsecs) { return lseek(fd, (off_t)nsecs * 512, SEEK_CUR) != -1; }

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: floor PATH NSECS NSECS_IN_MAP NNODES_IN_TREE\n");
        return 2;
    }
    const long nsecs = atol(argv[2]);
    const long map = atol(argv[3]);
    const long tree = atol(argv[4]);
    const long used = 2 + 1 + map + 2 * tree + 1;
    const int fd = open(argv[1], O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || !put(fd, 2) || !put(fd, 1) || !put(fd, map) || !put(fd, 1) || !pass(fd, tree - 1) ||
        !put(fd, 2) || !pass(fd, tree - 2) || !put(fd, 1) || !pass(fd, nsecs - used - 2) || !put(fd, 2)) {
        return 1;
    }
    return close(fd) == 0 ? 0 : 1;
}
