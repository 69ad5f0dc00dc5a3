/* Prints the value of one extended attribute of a file, for the guest's checks
 * (busybox has no getfattr): xattr NAME PATH. Built static on the host. */
#include <stdio.h>
#include <sys/types.h>
#include <sys/xattr.h>

int main(int argc, char **argv) {
    char value[256];
    ssize_t n;
    if (argc != 3) {
        fputs("usage: xattr NAME PATH\n", stderr);
        return 2;
    }
    n = getxattr(argv[2], argv[1], value, sizeof value);
    if (n < 0) {
        perror(argv[2]);
        return 1;
    }
    fwrite(value, 1, (size_t)n, stdout);
    putchar('\n');
    return 0;
}
