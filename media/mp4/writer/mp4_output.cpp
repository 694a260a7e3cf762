// The writer on a file path: the output behind the write-behind cache, a
// spill file of its own beside it, and the clean-up that leaves no broken
// or temporary file behind.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "media/mp4_writer.h"

struct Mp4Output {
    std::string path;
    std::string spill_path;
    void* sink = nullptr;
    SysFileHandle* spill = nullptr;
    MuxerContext* muxer = nullptr;
};

namespace {

const _tag_Stream_Sink_ kCachedSink = {CacheSink_Write, CacheSink_Read, CacheSink_Seek, CacheSink_Tell,
                                       CacheSink_GetSize};

// Closes whatever is open and removes the spill file; the output file too
// when asked. The first failure's code, else 0.
int32_t release(Mp4Output* o, int32_t result, bool remove_output)
{
    if (o->muxer) {
        int32_t r = Muxer_Close(o->muxer);
        if (result == MEDIA_OK) result = r;
    }
    if (o->sink) {
        int32_t r = MuxFile_Close(o->sink);
        if (result == MEDIA_OK) result = r;
    }
    if (o->spill) SysFile_Close(o->spill);
    if (!o->spill_path.empty()) std::remove(o->spill_path.c_str());
    if (remove_output || result != MEDIA_OK) std::remove(o->path.c_str());
    delete o;
    return result;
}

}  // namespace

int32_t Mp4Output_MakeSpillFile(const char* output_path, char* path_out, size_t capacity, SysFileHandle** file)
{
    if (!output_path || !path_out || !file) return MEDIA_ERR_ARGUMENT;
    std::string name = std::string(output_path) + ".tables-XXXXXX";
    if (name.size() + 1 > capacity) return MEDIA_ERR_ARGUMENT;
    std::vector<char> chosen(name.begin(), name.end());
    chosen.push_back('\0');
    // mkstemp picks a name no other file has and creates it (mode 0600).
    int fd = mkstemp(chosen.data());
    if (fd < 0) return MEDIA_ERR_UNSUPPORTED;
    close(fd);
    SysFileHandle* opened = SysFile_Open(chosen.data(), SYS_FILE_WRITE_UPDATE);
    if (!opened) {
        std::remove(chosen.data());
        return MEDIA_ERR_UNSUPPORTED;
    }
    std::memcpy(path_out, chosen.data(), chosen.size());
    *file = opened;
    return MEDIA_OK;
}

int32_t Mp4Output_Open(const char* path, Mp4Output** output)
{
    if (!path || !output) return MEDIA_ERR_ARGUMENT;
    auto* o = new (std::nothrow) Mp4Output;
    if (!o) return MEDIA_ERR_NO_MEMORY;
    try {
        o->path = path;
        int32_t r = MuxFile_Open(path, &o->sink);
        if (r != MEDIA_OK) {
            o->sink = nullptr;
            delete o;  // nothing was created
            return r;
        }
        std::vector<char> spill_path(o->path.size() + 32);
        r = Mp4Output_MakeSpillFile(path, spill_path.data(), spill_path.size(), &o->spill);
        if (r != MEDIA_OK) return release(o, r, true);
        o->spill_path = spill_path.data();
        _tag_Muxer_Param_ param{o->sink, o->spill, 0};
        r = Muxer_Create(&kCachedSink, &param, &o->muxer);
        if (r != MEDIA_OK) return release(o, r, true);
    } catch (const std::bad_alloc&) {
        return release(o, MEDIA_ERR_NO_MEMORY, true);
    }
    *output = o;
    return MEDIA_OK;
}

MuxerContext* Mp4Output_Muxer(Mp4Output* output) { return output ? output->muxer : nullptr; }

int32_t Mp4Output_Close(Mp4Output* output)
{
    if (!output) return MEDIA_ERR_ARGUMENT;
    return release(output, MEDIA_OK, false);
}

void Mp4Output_Discard(Mp4Output* output)
{
    if (output) release(output, MEDIA_OK, true);
}
