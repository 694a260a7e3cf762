// Opening the output files of a run.
#include "engine/ffmpeg_opt.h"

// Outputs cannot be opened yet: every output group fails with "function not
// implemented" after its options have been applied.
int open_output_file(OptionsContext*, const char* filename) {
    av_log(nullptr, AV_LOG_ERROR, "%s: opening outputs is not supported yet\n", filename);
    return AVERROR(ENOSYS);
}
