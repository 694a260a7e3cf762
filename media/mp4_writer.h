// The MP4/3GP writer: a movie written sample by sample into 'mdat' through
// an output sink, with its sample tables kept in fixed-size blocks that spill
// to a temporary file, and the movie box written at close. One track of each
// kind ('vide', 'soun', 'text'); times given in milliseconds.
//
// Mp4Output bundles the usual set-up: the output file behind the
// write-behind cache, a spill file with a name of its own beside it, and the
// writer; its close removes the spill file, and the output too when anything
// failed, so a failed recording leaves no broken file behind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/media_io.h"
#include "media/mp4/common/fourcc.h"
#include "media/mp4/common/media_records.h"
#include "media/mp4/common/property_records.h"
#include "media/mp4/common/result_codes.h"
#include "media/mp4/common/stream_records.h"

// What Muxer_Create copies.
struct _tag_Muxer_Param_ {
    void* output;               // handle of the cached sink (MuxFile_Open)
    SysFileHandle* temporary;   // the spill file, opened "wb+"
    uint32_t flags;             // zero; not read
};

// Property 431: a track's handler name.
struct _tag_TrackString_ {
    uint32_t track_id;
    const char* text;
    uint32_t length;  // without terminator
};

// Property 432: the content of the movie's 'udta' box.
struct _tag_Muxer_UserData_ {
    const uint8_t* data;
    uint32_t length;
};

// Property 208: the movie is written as fragments. The head ('ftyp',
// 'free', and a movie box with empty sample tables and 'mvex') is written at
// the first frame, so every H.264/HEVC track needs its decoder configuration
// by then; each track's samples are collected and written as one 'moof' and
// 'mdat' pair when the fragment has lasted min_duration_ms and reaches
// max_duration_ms or max_bytes (0: no limit), or, for video, before a sync
// sample. The file's first fragments hold every video and sound track: a
// track's first complete fragment waits (up to 2 s) until the others have
// samples and is written with theirs. With flush set each fragment goes to
// the file as soon as it is written, so a process that dies keeps every
// fragment written before, and a write that fails (a full disk) cuts the file back to the end of the last
// fragment written whole: the file stays readable to its end.
struct _tag_Muxer_Fragments_ {
    uint32_t max_duration_ms;
    uint32_t min_duration_ms;
    uint32_t max_bytes;
    uint32_t flush;  // nonzero: flush the cached sink after each fragment
};

static_assert(sizeof(_tag_Muxer_Fragments_) == 16);
static_assert(sizeof(_tag_TrackString_) == 24);
static_assert(sizeof(_tag_Muxer_UserData_) == 16);

// Writer properties (Muxer_SetParam).
enum MuxerProperty : int32_t {
    MUXER_PROP_DECODER_CONFIG = 100,    // _tagMEDIA2SPECFICINFO (24)
    MUXER_PROP_MOVIE_TIMES = 101,       // _tag_Movie_Times_ (8)
    MUXER_PROP_NAL_LENGTH_MODE = 109,   // _tag_Track_Value_ (8): 3 or 2 start-code bytes
    MUXER_PROP_SAMPLES_PER_CHUNK = 202, // _tag_Track_Value_ (8); kept only
    MUXER_PROP_MOVIE_FIRST = 203,       // int64 (8): nonzero puts 'moov' before 'mdat'
    MUXER_PROP_MAJOR_BRAND = 204,       // uint32 four-character code (4); 0 "3gp5"
    MUXER_PROP_TEMPORARY_FILE = 205,    // SysFileHandle* (8)
    MUXER_PROP_AMR_DURATION = 206,      // uint32 ms of one AMR sample (4)
    MUXER_PROP_GAP = 207,               // _tag_Track_Value_ (8): a step of value ms without a sample
    MUXER_PROP_FRAGMENTS = 208,         // _tag_Muxer_Fragments_ (16): fragmented movie; before the first frame
    MUXER_PROP_ROTATION = 406,          // _tag_Track_Value_ (8): 0, 90, 180, 270
    MUXER_PROP_HANDLER_NAME = 431,      // _tag_TrackString_ (24)
    MUXER_PROP_USER_DATA = 432,         // _tag_Muxer_UserData_ (16)
};

// NAL length modes of property 109.
inline constexpr uint32_t kNalModeFourByteStart = 3;
inline constexpr uint32_t kNalModeThreeByteStart = 2;

struct MuxerContext;

// 0; 2 a record or a sink operation missing; 4 no memory.
int32_t Muxer_Create(const _tag_Stream_Sink_* sink, const _tag_Muxer_Param_* param, MuxerContext** muxer);
// kind 'vide', 'soun' or 'text' with its info record of 32, 36 or 56 bytes.
// 0; 1 another kind; 2 a pointer missing or the size not the kind's; 3 a
// track of that kind was already added (one chunk buffer per kind); 4 no
// memory.
int32_t Muxer_AddTrack(MuxerContext* muxer, uint32_t kind, const void* info, uint32_t info_size,
                       uint32_t* track_id);
// 0; 2 context or value missing, or bad track id; 3 fragments asked for
// after the first frame; 4 no memory; 9 size too small.
int32_t Muxer_SetParam(MuxerContext* muxer, int32_t id, const void* value, uint32_t size);
// Reads size, time, duration and sync of the info; may change its size and
// duration. H.264/HEVC data may be changed in place (NAL length mode 3).
// 0; 2 a pointer missing or no such track; 4 no memory; 4103 a spill
// failed; any sink code. After a sink or spill failure every later call
// answers that code: the file can no longer be completed.
int32_t Muxer_WriteFrame(MuxerContext* muxer, uint32_t track_id, uint8_t* data, _tag_Frame_Info_* info);
// 0 while the file can still be completed; else the failure that broke the
// writer (a refused sample does not). 2 for a missing context.
int32_t Muxer_GetStatus(const MuxerContext* muxer);
// Completes the tables and writes the movie box; frees the context whatever
// the result. 0; 2 context, output or temporary file missing, or a video
// track without its decoder configuration; 4101, 4102, 4103 temporary-file
// failures; any sink code; the code of an earlier failed write.
int32_t Muxer_Close(MuxerContext* muxer);

// ---- A writer on a file path ----
struct Mp4Output;

// Creates a spill file beside output_path, named after it and unique
// ("<output>.tables-XXXXXX"), opened "wb+". Its path is copied into
// path_out (capacity bytes, NUL-terminated). 0; 2 a missing argument or a
// path that does not fit; 3 the file cannot be created.
int32_t Mp4Output_MakeSpillFile(const char* output_path, char* path_out, size_t capacity,
                                SysFileHandle** file);
// Opens the output (truncating it), its spill file and a writer on them.
// 0; 2 a missing argument; 3 a file cannot be created; 4 no memory. On
// failure nothing is left on disk.
int32_t Mp4Output_Open(const char* path, Mp4Output** output);
// The writer, for Muxer_AddTrack, Muxer_SetParam and Muxer_WriteFrame.
MuxerContext* Mp4Output_Muxer(Mp4Output* output);
// Closes the writer and the files and removes the spill file. When any step
// failed the output file is removed too. Frees the handle; the first
// failure's code, else 0.
int32_t Mp4Output_Close(Mp4Output* output);
// Gives up: closes and removes both files and frees the handle.
void Mp4Output_Discard(Mp4Output* output);
