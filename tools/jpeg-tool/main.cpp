// jpeg-tool: the JPEG codec from the command line.
//   jpeg-tool decode IN OUT [--scale 1|2|4|8]
//   jpeg-tool encode IN W H OUT [--quality Q] [--layout L] [--restart N] [--format F]
#include <cstdio>
#include <cstring>

#include "tools/common/tool_main.h"
#include "tools/jpeg-tool/commands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* usage;
};

const Command kCommands[] = {
    {"decode", decode_command, "decode IN OUT [--scale 1|2|4|8]   planes Y, Cb, Cr as decoded, raw"},
    {"encode", encode_command,
     "encode IN W H OUT [--quality Q] [--layout L] [--restart N] [--format F] [--dct 0|1] [--band ROWS]"},
};

int usage() {
    std::fprintf(stderr, "usage: jpeg-tool COMMAND ARGS...\n");
    for (const Command& c : kCommands) std::fprintf(stderr, "  jpeg-tool %s\n", c.usage);
    return 2;
}

int run(int argc, char** argv) {
    if (argc < 2) return usage();
    for (const Command& c : kCommands)
        if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
    return usage();
}

}  // namespace

int main(int argc, char** argv) { return run_tool("jpeg-tool", [&] { return run(argc, argv); }); }
