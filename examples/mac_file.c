/* Says what a Macintosh file kept on another system holds, and writes its data
 * fork out: mac_file FILE [DATA_FORK_OUT]. FILE is MacBinary, BinHex,
 * AppleSingle or an AppleDouble sidecar; the library reads it through a function
 * of this program over stdio. */
#include <mkvol/mkvol.h>

#include <stdio.h>
#include <string.h>

/* The library's read function over a FILE: up to length bytes at offset. */
static long read_file(void *context, uint64_t offset, void *buffer, size_t length) {
    FILE *f = context;
    if (fseek(f, (long)offset, SEEK_SET) != 0) {
        return -1;
    }
    const size_t n = fread(buffer, 1, length, f);
    return ferror(f) ? -1 : (long)n;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: mac_file FILE [DATA_FORK_OUT]\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL || fseek(f, 0, SEEK_END) != 0) {
        perror(argv[1]);
        return 1;
    }
    const uint64_t size = (uint64_t)ftell(f);
    const size_t name_length = strlen(argv[1]);
    const char *suffix = name_length >= 4 ? argv[1] + name_length - 4 : "";
    struct mkvol_host_file file;
    const char *format = "MacBinary";
    int status = mkvol_decode_macbinary(read_file, f, size, strcmp(suffix, ".bin") == 0, &file);
    if (status == MKVOL_NOT_THIS_FORMAT) {
        format = "BinHex";
        status = mkvol_decode_binhex(read_file, f, size, strcmp(suffix, ".hqx") == 0, &file);
    }
    if (status == MKVOL_NOT_THIS_FORMAT) {
        format = "AppleSingle";
        status = mkvol_decode_apple_single(read_file, f, size, &file);
    }
    if (status == MKVOL_NOT_THIS_FORMAT) {
        format = "AppleDouble";
        status = mkvol_decode_apple_double(read_file, f, size, &file);
    }
    if (status != MKVOL_DECODED) {
        printf("%s\n", status == MKVOL_NOT_THIS_FORMAT ? "not a Macintosh file" : file.reason);
        return 1;
    }
    printf("%s: \"%s\", type %.4s, creator %.4s, data fork %lu bytes, resource fork %lu bytes\n", format,
           file.name, (const char *)file.finder_info, (const char *)file.finder_info + 4,
           (unsigned long)file.data_length, (unsigned long)file.rsrc_length);
    if (argc < 3) {
        return 0;
    }
    /* The data fork: read in place, or decoded as it is read for BinHex. */
    FILE *out = fopen(argv[2], "wb");
    struct mkvol_binhex_reader *binhex =
        strcmp(format, "BinHex") == 0 ? mkvol_binhex_open(read_file, f, &file) : NULL;
    char buffer[4096];
    for (uint32_t done = 0; out != NULL && done < file.data_length;) {
        const size_t want = file.data_length - done < sizeof buffer ? file.data_length - done : sizeof buffer;
        const long n = binhex != NULL ? mkvol_binhex_read(binhex, MKVOL_DATA_FORK, done, buffer, want)
                                      : read_file(f, file.data_offset + done, buffer, want);
        if (n <= 0 || fwrite(buffer, 1, (size_t)n, out) != (size_t)n) {
            fprintf(stderr, "cannot copy the data fork\n");
            return 1;
        }
        done += (uint32_t)n;
    }
    mkvol_binhex_close(binhex);
    fclose(f);
    return out != NULL && fclose(out) == 0 ? 0 : 1;
}
