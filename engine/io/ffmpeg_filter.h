// Records of the engine's filter graphs: simple graphs join one input stream
// to one output stream, complex graphs come from "-filter_complex" texts.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
}

struct FilterGraph;
struct InputStream;
struct OutputStream;

struct InputFilter {
    AVFilterContext* filter;  // buffer source in the configured graph
    InputStream* ist;
    FilterGraph* graph;
    char* name;
};

struct OutputFilter {
    AVFilterContext* filter;  // buffer sink
    OutputStream* ost;        // null until bound
    FilterGraph* graph;
    char* name;
    AVFilterInOut* out_tmp;   // parse record of an unbound complex-graph output
    int type;                 // media kind of the output pad
};

struct FilterGraph {
    int index;
    char* graph_desc;         // null for a simple graph
    AVFilterGraph* graph;
    int reconfiguration;
    InputFilter** inputs;
    int nb_inputs;
    OutputFilter** outputs;
    int nb_outputs;
};

// A graph joining one input stream to one output stream; null when out of
// memory.
FilterGraph* init_simple_filtergraph(InputStream* ist, OutputStream* ost);
// Binds the inputs of a "-filter_complex" graph and lists its outputs.
int init_complex_filtergraph(FilterGraph* fg);
// (Re)builds the library graph of fg.
int configure_filtergraph(FilterGraph* fg);
// 1 when one of the graph's inputs is fed by ist.
int ist_in_filtergraph(FilterGraph* fg, InputStream* ist);

// Appends a trim (video) or atrim (audio) filter after last/pad when a start
// or a duration is set; times in microseconds.
int insert_trim(int64_t start_time, int64_t duration, AVFilterContext** last_filter, int* pad_idx,
                const char* filter_name);
// The encoder's pixel format closest to target (target itself when the
// encoder takes it).
enum AVPixelFormat choose_pixel_fmt(AVStream* st, AVCodecContext* enc_ctx, const AVCodec* codec,
                                    enum AVPixelFormat target);
// Gives stream_ctx the encoder's first sample format unless it takes its own.
void choose_sample_fmt(AVCodecContext* stream_ctx, const AVCodec* codec);
