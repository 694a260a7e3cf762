// jpeg-tool: the JPEG codec from the command line.
#include <cstdio>
#include <cstring>

#include "tools/jpeg-tool/encode_command.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "encode") == 0) return jpeg_tool_encode(argc - 2, argv + 2);
    std::fprintf(stderr, "usage: jpeg-tool encode IN W H OUT [options]\n");
    return 2;
}
