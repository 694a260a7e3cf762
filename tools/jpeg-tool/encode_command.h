// jpeg-tool encode: a raw picture file into a JPEG with the encoder.
#pragma once

// Takes the arguments after "encode"; returns the process exit status.
int jpeg_tool_encode(int argc, char** argv);
