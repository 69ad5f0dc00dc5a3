// The image file: descriptor 1 while volmint writes it. From its creation until it
// is complete, a run that ends by exit or by SIGHUP, SIGINT or SIGTERM leaves no
// half-written volume under any name: the file is emptied and, where the given
// path names it directly, removed. Devices and FIFOs are never emptied or removed.
// Failures here end the process with their exit status.
#pragma once

// Makes path descriptor 1. Without overwrite the file must not exist (created
// exclusively, mode 0666 less the umask; an existing name ends the run like the
// existence check, status -6). With overwrite an existing file is emptied only once
// it is descriptor 1. Ends with status -4 and "Could not open ..." when it cannot
// be opened; a file this run created is then removed.
void open_image(const char *path, bool overwrite);

// Closes descriptor 1 and returns whether the file system accepted everything
// (some report write-back failures only at close). On false the image is still
// unfinished and goes at exit.
bool close_image();

// The image is whole: it is kept from now on.
void image_complete();

// Prints the refusal for an existing name and ends with status -6.
[[noreturn]] void refuse_existing(const char *path);
