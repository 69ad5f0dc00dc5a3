// volmint: writes an .nqd disk image holding an empty HFS volume.
//   volmint [-help] [-force] [-zeros] [nqdname volumename volumesize]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/creation_time.h"
#include "volmint/dialogue.h"
#include "common/driver.h"
#include "common/exit_status.h"
#include "os/os.h"
#include "volmint/make_volume.h"
#include "mkvol/mkvol.h"
#include "parsenum/parsenum.h"

// The three values live until the process ends: the dialogue's answers and a
// suffixed file name are heap strings that are never freed. These pointers keep
// them reachable, the typed file name too once its suffixed copy replaces it
// (external linkage, so that a store only a leak checker reads is kept).
char *file_name = nullptr;
char *volume_name = nullptr;
char *size_text = nullptr;
char *file_name_as_given = nullptr;

int main(int argc, char **argv) {
    start_console(&argc, &argv);
    // Nothing printed is needed for the image: when the reader of standard error
    // goes away, the words are lost and the image is still completed. A file-size
    // limit makes a write fail (EFBIG) like a full disk, instead of killing the
    // run with a half-written image.
    ignore_write_signals();

    zero_fill = remove_option("-zeros", &argc, argv);
    const bool force = remove_option("-force", &argc, argv) != 0;
    const bool help = remove_option("-help", &argc, argv) != 0;
    const int nargs = argc > 0 ? argc - 1 : 0;
    if (help || (nargs != 0 && nargs != 3)) {
        print_usage(argc > 0 ? argv[0] : nullptr);
        std::exit(exit_usage);
    }

    if (nargs == 3) {
        file_name = argv[1];
        volume_name = argv[2];
        size_text = argv[3];
    } else if (ask_interactively(&file_name, &volume_name, &size_text) == 0) {
        std::exit(exit_end_of_input);
    }

    if (!force) {
        file_name_as_given = file_name;
        ensure_suffix(&file_name);
    }
    if (valid_file_name(file_name) == 0) {
        std::exit(exit_empty_file_name);
    }
    if (valid_volume_name(volume_name) == 0) {
        std::exit(exit_volume_name);
    }
    store_volume_name(volume_name);
    // The size is rounded up to whole sectors, so the division is exact.
    std::int32_t nbytes = 0;
    if (valid_volume_size(size_text) == 0 || parse_number(size_text, &nbytes, MKVOL_SECTOR_SIZE) == 0) {
        std::exit(exit_volume_size);
    }
    const int nsecs = nbytes / MKVOL_SECTOR_SIZE;

    creation_time created{};
    if (std::string error; !creation_time_of_run(&created, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(exit_bad_source_date_epoch);
    }
    // A target that is not a regular file cannot be seeked over: every byte is
    // written, as with -zeros.
    const image_target image = open_image(file_name, force, std::uint64_t{MKVOL_SECTOR_SIZE} * nsecs);
    if (!image.regular) {
        zero_fill = 1;
    }
    const std::uint32_t create_date = hfs_date(created, created.when);
    if (const int status = make_volume(create_date, volume_name, nsecs, &write_image_bytes, image.fd); status != MKVOL_OK) {
        if (status == MKVOL_NO_MEMORY) {
            out_of_memory();
        }
        image_write_failed();
    }
    publish_image();
    std::fprintf(stderr, "\nDone.\n");
    return 0;
}
