// The run from the set-up to the trailers: reading packets, choosing the
// next output stream, decoding or copying, filtering, encoding, writing,
// progress, flushing and the trailers with the 360-degree additions.
#pragma once

// 0 after a completed run; 2000 when a stop request, a signal, the "q" key
// or the run's CPU budget ended it (the output is finished either way); a
// negative code when the set-up failed, the reader threads did not start, or
// a write, encoder or trailer failed (reported after the trailer attempt).
int transcode();
