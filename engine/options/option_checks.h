// Checks of the library options that opening a file or a codec left unused.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/dict.h>
}

// Removes from a every key present in b.
void remove_avoptions(AVDictionary** a, AVDictionary* b);
// Logs "Option %s not found." for the first entry left, if any; the run goes on.
void assert_avoptions(AVDictionary* m);

// Checks the group's codec options that no stream of a newly opened file
// took (used holds the options every new stream took). A codec option
// that is not a decoding (encoding) option fails with -1; any other unused
// codec option is a warning. Keys that are format options or no codec
// option are passed over.
int check_unused_codec_options(AVDictionary* group_codec_opts, AVDictionary* used, bool output,
                               int file_index, const char* filename);
