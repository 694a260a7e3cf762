// Picture memory for the run's video decoders. The library's own allocator
// clears every new picture while it holds the lock that each decoding
// thread takes to get one, so that at the start of a run a frame-threaded
// decoder makes its first few dozen pictures one at a time, one page fault
// at a time (on a virtual machine each fault is a trap). Here a picture is
// one block of memory straight from the system, which clears it, on large
// pages made as the decoder first writes them; pictures are pooled for
// reuse as before.
#pragma once

struct InputStream;
struct DecoderFrames;

// For a video decoder that writes into memory it is given (AV_CODEC_CAP_DR1),
// before it is opened: sets ist->dec_ctx->get_buffer2 and ist->frames. The
// context's opaque must be ist. Other decoders keep the library's allocator.
// False only when memory runs out.
bool decoder_frames_attach(InputStream* ist);

// Frees ist->frames; pictures still held elsewhere live on until let go.
void decoder_frames_free(InputStream* ist);
