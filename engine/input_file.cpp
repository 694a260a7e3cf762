// Opening the input files of a run.
#include "engine/ffmpeg_opt.h"
#include "engine/input_file.h"

// Inputs cannot be opened yet: every input group fails with "function not
// implemented" after its options have been applied.
int open_input_file(OptionsContext*, const char* filename) {
    av_log(nullptr, AV_LOG_ERROR, "%s: opening inputs is not supported yet\n", filename);
    return AVERROR(ENOSYS);
}
