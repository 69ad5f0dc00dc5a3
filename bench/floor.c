/* The floor of volmint's write pattern: create the image file and issue exactly
 * the system calls its sink contract requires, with nothing computed. One write of
 * 1024 bytes (the boot blocks), one of 512 bytes for each sector up to and
 * including the Desktop sector, one seek over the free area, and two writes of 512
 * bytes (the alternate master directory block and the last sector).
 *   floor PATH NSECS NWRITTEN      (NWRITTEN: the 512-byte writes before the seek) */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
    static const char zeros[1024];
    if (argc != 4) {
        fprintf(stderr, "usage: floor PATH NSECS NWRITTEN\n");
        return 2;
    }
    const long nsecs = atol(argv[2]);
    const long nwritten = atol(argv[3]);
    const int fd = open(argv[1], O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || write(fd, zeros, 1024) != 1024) {
        return 1;
    }
    for (long i = 0; i < nwritten; ++i) {
        if (write(fd, zeros, 512) != 512) {
            return 1;
        }
    }
    if (lseek(fd, (off_t)(nsecs - 2 - nwritten - 2) * 512, SEEK_CUR) == -1 || write(fd, zeros, 512) != 512 ||
        write(fd, zeros, 512) != 512) {
        return 1;
    }
    return close(fd) == 0 ? 0 : 1;
}
