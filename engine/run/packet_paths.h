// The paths of one packet or one frame through a run: decoding (or copying)
// an input packet into the filter graphs, taking filtered frames out of the
// graphs, frame-rate conversion and encoding, and the timestamp repair and
// interleaved writing of every output packet.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct InputStream;
struct OutputStream;

// OutputStream::finished bits.
inline constexpr int ENCODER_FINISHED = 1;
inline constexpr int MUXER_FINISHED = 2;

// Starts the per-run state of the paths (run error, decoder flush state,
// stream end times). Called once per run, before the first packet.
void packet_paths_begin_run();
// Frees the per-run state of the paths.
void packet_paths_end_run();

// The first failure of a write, an encoder or a trailer in this run (a
// negative code), or 0. Decode errors are not counted.
int packet_paths_run_error();
// Records a failure of the run; the first one is kept.
void packet_paths_note_error(int err);

// The end time, in microseconds, of the last packet written to an output
// stream (AV_NOPTS_VALUE before the first).
int64_t output_stream_end_time(int ost_index);

// Decodes one input packet, or flushes the decoder when pkt is null, and
// copies the packet to the output streams fed by stream copy. Returns true
// when the decoder still produced frames during a flush.
bool process_input_packet(InputStream* ist, const AVPacket* pkt);

// Takes every frame that the filter graph outputs have ready and encodes it.
// With flush set, a video sink at its end gets one more call of the
// frame-rate conversion so that due frames are written. 0 or a negative code
// (out of memory).
int reap_filters(int flush);

// Drains every encoder at the end of the run and writes what it still holds.
// 0, or the failing encoder's code (flushing stops there).
int flush_encoders();

// Writes one packet of ost: bitstream filters, timestamp checks, interleaved
// write. Takes ownership of the packet's references.
void write_frame(AVFormatContext* s, AVPacket* pkt, OutputStream* ost);

// Marks the encoder of ost finished (a "-shortest" output ends its other
// streams at that time).
void close_output_stream(OutputStream* ost);
// Marks ost finished for the encoder and the muxer.
void finish_output_stream(OutputStream* ost);
// Marks every output stream finished after a failed write.
void close_all_output_streams(OutputStream* ost, int this_stream, int others);
