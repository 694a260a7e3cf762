// The file layer: one handle type over a stdio file or an in-memory stream.
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "media/io/file_handle.h"

namespace {

// Any unknown mode falls back to read-only "rb", which never creates or empties a file.
const char* fopen_mode(int32_t mode)
{
    switch (mode) {
    case SYS_FILE_WRITE: return "wb";
    case SYS_FILE_APPEND: return "ab";
    case SYS_FILE_READ_UPDATE: return "rb+";
    case SYS_FILE_WRITE_UPDATE: return "wb+";
    case SYS_FILE_APPEND_UPDATE: return "ab+";
    default: return "rb";
    }
}

// Valid only for a kind 1 handle, whose data holds the FILE pointer.
FILE* stdio_of(SysFileHandle* file) { return static_cast<FILE*>(file->data); }

bool is_kind(SysFileHandle* file, int64_t kind) { return file && file->kind == kind; }

}  // namespace

// The handle is allocated first and freed again if fopen fails; a null path or a failed open
// returns null.
SysFileHandle* SysFile_Open(const char* path, int32_t mode)
{
    if (!path) return nullptr;
    auto* handle = new (std::nothrow) SysFileHandle;
    if (!handle) return nullptr;
    FILE* stream = std::fopen(path, fopen_mode(mode));
    if (!stream) {
        delete handle;
        return nullptr;
    }
    handle->data = stream;
    handle->kind = SYS_FILE_STDIO;
    return handle;
}

// The handle is deleted even when fclose fails; the result is 1 or 0, also for a memory stream.
int32_t SysFile_Close(SysFileHandle* file)
{
    if (is_kind(file, SYS_FILE_STDIO)) {
        int closed = std::fclose(stdio_of(file));
        delete file;
        return closed == 0 ? 1 : 0;
    }
    if (is_kind(file, SYS_FILE_MEMORY)) return MemFile_Free(file);
    return 0;
}

// Saves the position, seeks to the end to read the size, then seeks back; a failed tell or seek to
// the end reports 0.
int64_t SysFile_GetSize(SysFileHandle* file)
{
    if (is_kind(file, SYS_FILE_STDIO)) {
        FILE* stream = stdio_of(file);
        off_t here = ftello(stream);
        if (here < 0 || fseeko(stream, 0, SEEK_END) != 0) return 0;
        off_t size = ftello(stream);
        fseeko(stream, here, SEEK_SET);
        return size < 0 ? 0 : int64_t(size);
    }
    if (is_kind(file, SYS_FILE_MEMORY)) return MemFile_GetSize(file);
    return 0;
}

// fread with element size 1 returns a byte count; a null buffer, a nonpositive length or an
// unknown handle give 0.
int64_t SysFile_Read(SysFileHandle* file, void* buffer, int64_t length)
{
    if (!buffer || length <= 0) return 0;
    if (is_kind(file, SYS_FILE_STDIO)) return int64_t(std::fread(buffer, 1, size_t(length), stdio_of(file)));
    if (is_kind(file, SYS_FILE_MEMORY)) return MemFile_Read(file, buffer, length);
    return 0;
}

int64_t SysFile_Write(SysFileHandle* file, const void* data, int64_t length)
{
    if (!data || length <= 0) return 0;
    if (is_kind(file, SYS_FILE_STDIO)) return int64_t(std::fwrite(data, 1, size_t(length), stdio_of(file)));
    if (is_kind(file, SYS_FILE_MEMORY)) return MemFile_Write(file, data, length);
    return 0;
}

// A memory stream has nothing buffered, so it always reports 1.
int32_t SysFile_Flush(SysFileHandle* file)
{
    if (is_kind(file, SYS_FILE_STDIO)) return std::fflush(stdio_of(file)) == 0 ? 1 : 0;
    if (is_kind(file, SYS_FILE_MEMORY)) return 1;
    return 0;
}

// Stdio seeks return 0 or -1, while a memory stream returns MemFile_Seek's 0 or 1, so callers test
// for nonzero.
int32_t SysFile_Seek(SysFileHandle* file, int32_t origin, int64_t offset)
{
    if (is_kind(file, SYS_FILE_STDIO)) {
        int whence;
        switch (origin) {
        case SYS_SEEK_START: whence = SEEK_SET; break;
        case SYS_SEEK_END: whence = SEEK_END; break;
        case SYS_SEEK_CURRENT: whence = SEEK_CUR; break;
        default: return -1;
        }
        return fseeko(stdio_of(file), off_t(offset), whence) == 0 ? 0 : -1;
    }
    if (is_kind(file, SYS_FILE_MEMORY)) return MemFile_Seek(file, origin, offset);
    return -1;
}

// -1 for a null or unknown handle, and ftello's -1 on a stdio error.
int64_t SysFile_Tell(SysFileHandle* file)
{
    if (is_kind(file, SYS_FILE_STDIO)) return int64_t(ftello(stdio_of(file)));
    if (is_kind(file, SYS_FILE_MEMORY)) return MemFile_Tell(file);
    return -1;
}

int32_t SysFile_Copy(const char* destination, const char* source)
{
    SysFileHandle* in = SysFile_Open(source, SYS_FILE_READ);
    if (!in) return 0;
    SysFileHandle* out = SysFile_Open(destination, SYS_FILE_WRITE);
    if (!out) {
        SysFile_Close(in);
        return 0;
    }
    // Copies in 1024-byte blocks until a read returns nothing; a short write ends the copy as a
    // failure.
    uint8_t block[1024];
    int32_t copied = 1;
    for (;;) {
        int64_t got = SysFile_Read(in, block, sizeof block);
        if (got <= 0) break;
        if (SysFile_Write(out, block, got) < got) {
            copied = 0;
            break;
        }
    }
    if (std::ferror(stdio_of(in))) copied = 0;  // a failed read is not the end of the source
    SysFile_Close(in);
    if (!SysFile_Close(out)) copied = 0;  // buffered bytes that never reached the file
    return copied;
}

int32_t SysFile_Truncate(SysFileHandle* file, int64_t length)
{
    if (!is_kind(file, SYS_FILE_STDIO) || length < 0) return 0;
    FILE* stream = stdio_of(file);
    // Bytes the buffer could not write (a full disk) would otherwise be
    // written again, past the cut, when the file is flushed or closed.
    if (std::fflush(stream) != 0) __fpurge(stream);
    // Clears the error and end-of-file flags, so a failed flush above does not mark the stream
    // after the cut.
    std::clearerr(stream);
    // The cut is made on the descriptor, after stdio's buffer has been emptied either way.
    if (ftruncate(fileno(stream), off_t(length)) != 0) return 0;
    // Moves to the cut so the next write continues there; a position past the new end would leave
    // a gap.
    return fseeko(stream, off_t(length), SEEK_SET) == 0 ? 1 : 0;
}
