// Creating the streams of an output file: the encoder or stream copy, the
// encoder context and options, and the per-kind settings.
#pragma once

#include "engine/io/ffmpeg_filter.h"
#include "engine/io/output_file.h"
#include "engine/options/options_context.h"

// Each returns the new stream (appended to output_streams and to oc), or
// null after a message.
OutputStream* new_output_stream(OptionsContext* o, AVFormatContext* oc, enum AVMediaType type,
                                int source_index);
OutputStream* new_video_stream(OptionsContext* o, AVFormatContext* oc, int source_index);
OutputStream* new_audio_stream(OptionsContext* o, AVFormatContext* oc, int source_index);
OutputStream* new_subtitle_stream(OptionsContext* o, AVFormatContext* oc, int source_index);
OutputStream* new_data_stream(OptionsContext* o, AVFormatContext* oc, int source_index);
OutputStream* new_unknown_stream(OptionsContext* o, AVFormatContext* oc, int source_index);
OutputStream* new_attachment_stream(OptionsContext* o, AVFormatContext* oc, int source_index);

// Creates and binds the stream of a complex filter graph output; 0 or -1.
int init_output_filter(OutputFilter* ofilter, OptionsContext* o, AVFormatContext* oc);
