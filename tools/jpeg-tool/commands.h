// The sub-commands of jpeg-tool; each takes the arguments after its name and
// returns the process exit status.
#pragma once

int decode_command(int argc, char** argv);
int encode_command(int argc, char** argv);
