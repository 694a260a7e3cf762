// libFuzzer target: a movie in memory through the in-memory file layer and
// the read-ahead source; open (both modes, both read modes), list, describe,
// ask every property, read everything, seek and read again.
#include <cstdint>
#include <vector>

#include "media/cache_source.h"
#include "media/mp4_reader.h"

namespace {

// Drives one opened demuxer through every call the fuzzer covers. Results are ignored except to
// end the read loops, so only the calls themselves are exercised.
void exercise(Mp4Demuxer* d)
{
    _tag_Track_ list{};
    if (Demuxer_GetTrackList(d, &list) != 0) return;
    std::vector<uint8_t> buffer(1 << 16);
    for (uint32_t i = 0; i < list.count; ++i) {
        uint32_t id = list.entries[i].track_id;
        uint8_t info[64] = {};
        Demuxer_GetTrackInfo(d, id, info, sizeof info);
        // Each query gets a fresh value holding the track id, and len is reset to the struct size
        // before every call.
        for (int32_t prop : {1, 2, 4, 5, 9, 109, 406, 1000, 1001}) {
            _tag_Track_Value_ v{id, 0};
            uint32_t len = sizeof v;
            Demuxer_GetParam(d, prop, &v, &len);
        }
        _tagMEDIA2SPECFICINFO config{id, nullptr, 0};
        uint32_t len = sizeof config;
        Demuxer_GetParam(d, MEDIA_PROP_DECODER_CONFIG, &config, &len);
        _tag_Sync_Index_ index{id, 0, 0, nullptr, nullptr, nullptr};
        len = sizeof index;
        Demuxer_GetParam(d, MEDIA_PROP_SYNC_INDEX, &index, &len);
        _tag_Seek_Offset_ offset{id, 500, 0};
        len = sizeof offset;
        Demuxer_GetParam(d, MEDIA_PROP_SEEK_OFFSET, &offset, &len);
        _tagMedia2TFAttachInfo style{};
        // The 2000-frame cap keeps inputs with huge sample counts from taking too long.
        for (int n = 0; n < 2000; ++n) {
            _tag_Frame_Info_ f{};
            // attachment points at local storage, so a read that fills it has somewhere to write.
            f.attachment = &style;
            int32_t r = Demuxer_ReadFrame(d, id, buffer.data(), uint32_t(buffer.size()), &f);
            if (r != 0) break;
        }
        // 0xFFFFFFFF lies past the end of any track, and both seek modes are tried at every time.
        for (uint32_t time : {0u, 1u, 700u, 0xFFFFFFFFu}) {
            for (uint32_t mode : {0u, 1u}) {
                uint32_t t = time;
                Demuxer_SeekTrack(d, id, &t, mode);
                _tag_Frame_Info_ f{};
                Demuxer_ReadFrame(d, id, buffer.data(), uint32_t(buffer.size()), &f);
            }
        }
    }
    _tag_User_Texts_ texts{};
    uint32_t len = sizeof texts;
    Demuxer_GetParam(d, MEDIA_PROP_USER_TEXTS, &texts, &len);
    Demuxer_RewindAll(d);
    uint32_t track = 0;
    for (int n = 0; n < 2000; ++n) {
        _tag_Frame_Info_ f{};
        if (Demuxer_ReadNextInterleaved(d, &track, buffer.data(), uint32_t(buffer.size()), &f) != 0) break;
    }
    Demuxer_BuildSecondIndex(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    // Variant 0 opens all tracks, variant 1 the video-only mode, and variant 2 all tracks with the
    // last open argument set to 1.
    for (uint32_t variant = 0; variant < 3; ++variant) {
        // Each variant gets a new file, cache and source, so no read position carries over from
        // the variant before.
        SysFileHandle* file = MemFile_OpenBuffer(bytes.data(), int64_t(bytes.size()));
        CacheSource* cache = nullptr;
        if (CacheSource_Create(file, 1, 0, &cache) != 0) {
            SysFile_Close(file);
            return 0;
        }
        _tag_Stream_Source_ source = CacheSource_MakeSource(cache);
        _tag_Movie_Location_ where{};
        // The located result is not used; the call itself is what is exercised.
        Demuxer_LocateMovie(&source, &where);
        Mp4Demuxer* d = nullptr;
        uint32_t mode = variant == 1 ? DEMUXER_VIDEO_ONLY : DEMUXER_ALL_TRACKS;
        if (Demuxer_OpenWithFlag(&source, mode, &d, variant == 2 ? 1 : 0) == 0) {
            exercise(d);
            Demuxer_Close(d);
        }
        CacheSource_Destroy(cache);
        SysFile_Close(file);
    }
    uint32_t length = uint32_t(size);
    // Probe reads the caller's original bytes and is given their length through a pointer.
    if (size >= 8) Demuxer_Probe(data, &length);
    return 0;
}
