/*
 * The picture is encoded into a new file beside the output. PartFile makes that file under a
 * random suffix with exclusive create, encode fills it with one encoder call over the rows, and
 * close flushes, syncs and closes it. put_in_place then renames it over the output. These steps
 * must run in this order, and each failure returns at once. That leaves PartFile's destructor to
 * remove the new file, so the output is replaced only by a file that was written and synced in
 * full.
 */
#include "photo/converter/photo_output.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "photo/converter/photo_threads.h"
#include "photo/jpeg_encoder.h"
#include "photo/panorama_photo.h"

namespace {

constexpr int kDctRounding = 1;

// The new file beside the output, removed unless it was put in place.
class PartFile {
public:
    // Runs on every exit of write_panorama_jpeg. It closes a file still open after a failed
    // encode, and it unlinks the new file unless put_in_place cleared path_.
    ~PartFile() {
        if (file_) std::fclose(file_);
        if (!path_.empty()) unlink(path_.c_str());
    }

    bool create(const std::string& output) {
        struct stat st {};
        // An existing output that is not a regular file is refused before anything is made. A
        // missing output (stat failing) is accepted, since the rename creates it.
        if (stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
        // O_EXCL makes open fail with EEXIST instead of reusing a name that already exists. Only
        // that error leads to another of the 16 tries.
        for (int attempt = 0; attempt < 16; ++attempt) {
            uint64_t r = 0;
            if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
                r = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(attempt);
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".part-%016" PRIx64, r);
            const std::string path = output + suffix;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            // path_ is set as soon as the file exists, so even a failing fdopen leaves the
            // destructor to unlink it.
            path_ = path;
            file_ = fdopen(fd, "wb");
            if (!file_) {
                ::close(fd);
                return false;
            }
            return true;
        }
        return false;
    }

    FILE* file() const { return file_; }

    // Flushes the bytes to the disk and closes the file: false when any of
    // it fails.
    bool close() {
        // file_ is cleared first so that the destructor never closes it again. Every step runs
        // even after an earlier one fails, so the stream is always closed.
        FILE* f = file_;
        file_ = nullptr;
        bool ok = std::fflush(f) == 0;
        // The data reaches the disk before the rename can make it the output.
        ok = fsync(fileno(f)) == 0 && ok;
        ok = std::fclose(f) == 0 && ok;
        return ok;
    }

    // Renames the closed file over the output.
    bool put_in_place(const std::string& output) {
        if (std::rename(path_.c_str(), output.c_str()) != 0) return false;
        // From here the destructor must not unlink, since the path is now the output.
        path_.clear();
        return true;
    }

private:
    std::string path_;
    FILE* file_ = nullptr;
};

struct EncoderFree {
    void operator()(JpegEncContext* e) const { jpeg_enc_destroy(e); }
};

int set_param(JpegEncContext* enc, uint32_t id, int64_t value) {
    return jpeg_enc_set_param(enc, id, &value, sizeof value);
}

// The whole picture in one encode call, then the end of the stream.
int encode(FILE* file, const Picture420& picture, int rows, int quality) {
    JpegEncConfig config{};
    config.stream = file;
    config.width = picture.width();
    // Only the first `rows` rows are encoded, which may be fewer than picture.height().
    config.height = rows;
    config.format = JPEG_ENC_FORMAT_I420;
    config.alloc = jpeg_alloc_cb;
    config.free = jpeg_free_cb;
    JpegEncContext* raw = nullptr;
    if (int rc = jpeg_enc_create(&raw, &config)) return rc;
    std::unique_ptr<JpegEncContext, EncoderFree> enc(raw);
    // The parameters take valid values; their results say nothing more.
    set_param(enc.get(), JPEG_ENC_QUALITY, quality);
    set_param(enc.get(), JPEG_ENC_DCT_MODE, kDctRounding);
    set_param(enc.get(), JPEG_ENC_INDEX_BUDGET, 0);
    // The same bytes on any number of threads.
    jpeg_enc_set_threads(enc.get(), photo_threads());

    const int w = picture.width();
    // JpegPlanes holds non-const pointers, hence the casts of the const picture's planes; the
    // strides below match its packed rows.
    JpegPlanes planes{{const_cast<uint8_t*>(picture.y()), const_cast<uint8_t*>(picture.u()),
                       const_cast<uint8_t*>(picture.v())}};
    JpegEncStrides strides{{w, w / 2, w / 2}};
    const int32_t first_row = 0, row_count = rows;
    if (int rc = jpeg_enc_encode(enc.get(), &planes, &strides, &first_row, &row_count)) return rc;
    if (jpeg_enc_finish(enc.get()) != JPEG_OK) return JPEG_ERR_WRITE;
    // Destroying through release() lets the result be checked, and the unique_ptr no longer owns
    // the context, so it is destroyed only once.
    if (jpeg_enc_destroy(enc.release()) != JPEG_OK) return JPEG_ERR_WRITE;
    return PHOTO_OK;
}

}  // namespace

int photo_jpeg_quality(int selector) {
    // Example: selector 1 gives 99, 0 gives 90, and 2 or -1 give 100.
    if (selector == 1) return 99;
    if (selector == 0) return 90;
    return 100;
}

int write_panorama_jpeg(const char* output_path, const Picture420& picture, int rows, int quality) {
    // An empty or null path is refused before any file is made.
    if (output_path == nullptr || *output_path == '\0') return PHOTO_ERR_NO_MEMORY;
    const std::string output = output_path;
    PartFile part;
    if (!part.create(output)) return PHOTO_ERR_NO_MEMORY;
    if (int rc = encode(part.file(), picture, rows, quality)) return rc;
    if (!part.close()) return JPEG_ERR_WRITE;
    if (!part.put_in_place(output)) return PHOTO_ERR_NO_MEMORY;
    return PHOTO_OK;
}
