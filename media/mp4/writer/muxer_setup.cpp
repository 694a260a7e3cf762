// Muxer_Create and Muxer_AddTrack: the context, the tracks with their table
// blocks, and one chunk buffer per kind of track.
#include <cstring>
#include <new>

#include "media/mp4/writer/muxer_context.h"

bool TableBlock::allocate(uint32_t entries_per_block, uint32_t bytes_per_entry)
{
    // The product is formed in size_t so entries times bytes cannot wrap in 32 bits; reset frees
    // any earlier block, and capacity and entry_bytes are set even when the allocation fails.
    bytes.reset(new (std::nothrow) uint8_t[size_t(entries_per_block) * bytes_per_entry]);
    capacity = entries_per_block;
    entry_bytes = bytes_per_entry;
    return bytes != nullptr;
}

namespace {

uint32_t info_size_of(uint32_t kind)
{
    if (kind == fourcc("vide")) return sizeof(_tagMEDIA2VideoInfo);
    if (kind == fourcc("soun")) return sizeof(_tagMEDIA2AudioInfo);
    // Any kind other than video or sound maps to the text record; Muxer_AddTrack has already
    // rejected unknown kinds.
    return sizeof(_tagMEDIA2TextInfo);
}

uint32_t chunk_capacity_of(uint32_t kind)
{
    if (kind == fourcc("vide")) return kVideoChunkBytes;
    if (kind == fourcc("soun")) return kSoundChunkBytes;
    return kTextChunkBytes;
}

bool allocate_tables(MuxTrack& t)
{
    // Entry widths are 4 for sizes, 8 for 64-bit chunk offsets, 8 for time-to-sample pairs and 12
    // for sample-to-chunk triples; the && chain stops at the first failed allocation.
    bool ok = t.table(SampleTable::sizes).allocate(kSizeBlockEntries, 4) &&
              t.table(SampleTable::chunk_offsets).allocate(kOffsetBlockEntries, 8) &&
              t.table(SampleTable::time_to_sample).allocate(kTimeBlockEntries, 8) &&
              t.table(SampleTable::sample_to_chunk).allocate(kChunkMapBlockEntries, 12);
    if (ok && t.is_video()) ok = t.table(SampleTable::sync_samples).allocate(kSyncBlockEntries, 4);
    return ok;
}

}  // namespace

int32_t Muxer_Create(const _tag_Stream_Sink_* sink, const _tag_Muxer_Param_* param, MuxerContext** muxer)
{
    if (!sink || !param || !muxer) return MEDIA_ERR_ARGUMENT;
    // All five sink operations are required up front, since the writer seeks, reads and asks sizes
    // as well as writing.
    if (!sink->write || !sink->read || !sink->seek || !sink->tell || !sink->size) return MEDIA_ERR_ARGUMENT;
    auto* m = new (std::nothrow) MuxerContext;
    if (!m) return MEDIA_ERR_NO_MEMORY;
    m->param = *param;
    m->sink = *sink;
    try {
        // The spill index starts with room for 100 entries; spill_block doubles that capacity when
        // it is full.
        m->spills.reserve(100);
    } catch (const std::bad_alloc&) {
        delete m;
        return MEDIA_ERR_NO_MEMORY;
    }
    *muxer = m;
    return MEDIA_OK;
}

int32_t Muxer_AddTrack(MuxerContext* m, uint32_t kind, const void* info, uint32_t info_size, uint32_t* track_id)
{
    if (!m) return MEDIA_ERR_ARGUMENT;
    if (kind != fourcc("vide") && kind != fourcc("soun") && kind != fourcc("text")) return MEDIA_STOP_BOX;
    if (!info || !track_id || info_size != info_size_of(kind)) return MEDIA_ERR_ARGUMENT;
    for (const auto& other : m->tracks) {
        if (other->kind == kind) return MEDIA_ERR_UNSUPPORTED;  // one chunk buffer per kind
    }
    try {
        auto t = std::make_unique<MuxTrack>();
        t->kind = kind;
        // On any early return the unique_ptr frees the half-built track, and the context's track
        // list is left unchanged.
        if (!allocate_tables(*t)) return MEDIA_ERR_NO_MEMORY;
        ChunkBuffer& buffer = m->chunk_buffer(*t);
        if (!buffer.bytes) {
            buffer.capacity = chunk_capacity_of(kind);
            buffer.bytes.reset(new (std::nothrow) uint8_t[buffer.capacity]);
            buffer.fill = 0;
            if (!buffer.bytes) return MEDIA_ERR_NO_MEMORY;
        }
        if (t->is_video()) {
            std::memcpy(&t->video, info, sizeof t->video);
        } else if (t->is_sound()) {
            std::memcpy(&t->audio, info, sizeof t->audio);
        } else {
            std::memcpy(&t->text, info, sizeof t->text);
        }
        // The codec is the info record's first four bytes, whatever the kind.
        std::memcpy(&t->codec, info, 4);  // the info record's first word
        // Reserving before the id is handed out means push_back cannot throw after *track_id is
        // written; ids are ordinal, so the first track gets 1 and the second 2.
        m->tracks.reserve(m->tracks.size() + 1);
        t->id = uint32_t(m->tracks.size() + 1);
        *track_id = t->id;
        m->tracks.push_back(std::move(t));
    } catch (const std::bad_alloc&) {
        return MEDIA_ERR_NO_MEMORY;
    }
    return MEDIA_OK;
}
