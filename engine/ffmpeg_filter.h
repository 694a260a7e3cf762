// Records of the engine's filter graphs: simple graphs join one input stream
// to one output stream, complex graphs come from "-filter_complex" texts.
#pragma once

#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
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

// Binds the inputs of a "-filter_complex" graph and lists its outputs.
int init_complex_filtergraph(FilterGraph* fg);
// (Re)builds the library graph of fg.
int configure_filtergraph(FilterGraph* fg);
