// Information options of the argument vector (version, build
// configuration, licence, help topics, listings of what the libraries
// have registered) and the banner every run logs.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/options/cmdutils.h"

// Handlers of the information rows: (options context, name, argument).
int show_license(void* optctx, const char* opt, const char* arg);
int show_help(void* optctx, const char* opt, const char* arg);
int show_version(void* optctx, const char* opt, const char* arg);
int show_buildconf(void* optctx, const char* opt, const char* arg);
int show_formats(void* optctx, const char* opt, const char* arg);
int show_devices(void* optctx, const char* opt, const char* arg);
int show_codecs(void* optctx, const char* opt, const char* arg);
int show_decoders(void* optctx, const char* opt, const char* arg);
int show_encoders(void* optctx, const char* opt, const char* arg);
int show_bsfs(void* optctx, const char* opt, const char* arg);
int show_protocols(void* optctx, const char* opt, const char* arg);
int show_filters(void* optctx, const char* opt, const char* arg);
int show_pix_fmts(void* optctx, const char* opt, const char* arg);
int show_layouts(void* optctx, const char* opt, const char* arg);
int show_sample_fmts(void* optctx, const char* opt, const char* arg);
int show_colors(void* optctx, const char* opt, const char* arg);

// Prints the rows that carry every required flag, none of the rejected
// ones and, when alt_flags is not 0, at least one of alt_flags.
void show_help_options(const OptionDef* options, const char* msg, int req_flags,
                       int rej_flags, int alt_flags);
// Prints the option help of a class and of its child classes, depth first.
void show_help_children(const AVClass* cls, int flags);

// Logs the three banner lines unless "-version" is in the vector or the
// banner is hidden.
void show_banner(int argc, char** argv, const OptionDef* options);
