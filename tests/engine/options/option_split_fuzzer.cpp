// Fuzzes the splitting of an argument vector and the application of its
// per-file groups. The input bytes are the vector's elements separated by
// NUL bytes. Global options are not applied: their handlers open report,
// progress and statistics files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/options/cmdutils.h"
#include "engine/options/ffmpeg_opt.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

int accept_file(OptionsContext*, const char*) {
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    av_log_set_level(AV_LOG_QUIET);
    std::vector<std::string> words = {"ffmpeg"};
    std::string current;
    for (size_t i = 0; i < size && words.size() < 256; i++) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    words.push_back(current);

    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    OptionParseContext octx{};
    if (split_commandline(&octx, int(words.size()), argv.data(), options, groups, 2) >= 0) {
        open_files(&octx.groups[GROUP_INFILE], "input", accept_file);
        open_files(&octx.groups[GROUP_OUTFILE], "output", accept_file);
    }
    uninit_parse_context(&octx);
    return 0;
}
