// Fuzz target of the photo calibration path: read_photo_calibration over
// arbitrary files, and over well-formed photos whose calibration record is
// arbitrary (enciphered here with OpenSSL so that the record's items, not
// the cipher, take the hits); small pictures are also decoded into 4:2:0
// and asked for their seam mode (all but the full seam vote, which has its
// own targets).
//
// Input: one selector byte, then the bytes. Selector bit 0 clear: the bytes
// are the file. Set: the bytes are a plaintext record (tag first), put into
// the Exif segment of a minimal photo.
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "calibration/block/calib_key.h"
#include "calibration/calib_record.h"
#include "photo/converter/photo_decode.h"
#include "photo/panorama_photo.h"

namespace {

constexpr char kKey[] = "TEST-KEY-0123456";
constexpr int64_t kMaxDecodedPixels = 1 << 18;

// The bytes as a file the readers open by name.
const std::string& as_file(const std::vector<uint8_t>& bytes) {
    static const int fd = memfd_create("photo_calibration_fuzzer", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    return path;
}

// SOI, an Exif APP1 segment with tag, 4 bytes and the Base64 text of the
// enciphered record, EOI.
std::vector<uint8_t> photo_with_record(const uint8_t* record, size_t size) {
    if (size < kCalibTagSize || size > 40000) return {};
    std::vector<uint8_t> cipher(size + 16);
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                                       reinterpret_cast<const unsigned char*>(kKey), nullptr) == 1 &&
                    EVP_EncryptUpdate(ctx, cipher.data(), &n1, record + kCalibTagSize,
                                      static_cast<int>(size - kCalibTagSize)) == 1 &&
                    EVP_EncryptFinal_ex(ctx, cipher.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) std::abort();
    std::vector<unsigned char> text(4 * ((size_t(n1 + n2) + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(text.data(), cipher.data(), n1 + n2);

    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), kCalibTag, kCalibTag + kCalibTagSize);
    payload.insert(payload.end(), {0, 0, 0, 0});
    payload.insert(payload.end(), text.begin(), text.begin() + length);
    if (payload.size() + 2 > 0xFFFF) return {};
    std::vector<uint8_t> photo = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t((payload.size() + 2) >> 8),
                                  uint8_t(payload.size() + 2)};
    photo.insert(photo.end(), payload.begin(), payload.end());
    photo.insert(photo.end(), {0xFF, 0xD9});
    return photo;
}

void decode_small(const char* path, const PhotoLensRecords& records, int kind) {
    PhotoDecoder decoder;
    if (decoder.open(path) != PHOTO_OK) return;
    if (int64_t{decoder.width()} * decoder.height() > kMaxDecodedPixels) return;
    Picture420 picture;
    if (decoder.decode(&picture) == PHOTO_OK && !picture.empty()) {
        volatile uint8_t sink = picture.data()[picture.size() - 1];
        (void)sink;
    }
    // A two-lens photo of the tested model goes on to the full seam vote:
    // eleven candidates over bands of a fixed size whatever the picture,
    // some 0.7 s an input under the sanitizers, which would fill the corpus
    // with inputs that stall the smoke run. lens_record_fuzzer and
    // seam_record_full_fuzzer fuzz that vote with arbitrary records and
    // picture sizes; here every other photo takes the whole seam-mode path.
    if (kind == PHOTO_KIND_DUAL && records.dual.lens_model == kPhotoSeamTestedModel) return;
    decode_calibration_photo(path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    calib_set_key(kKey);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool record_mode = data[0] & 1;
    std::vector<uint8_t> file = record_mode ? photo_with_record(data + 1, size - 1)
                                            : std::vector<uint8_t>(data + 1, data + size);
    if (file.empty()) return 0;
    const char* path = as_file(file).c_str();
    PhotoLensRecords records;
    const int kind = read_photo_calibration_records(path, &records);
    if (!record_mode) decode_small(path, records, kind);
    return 0;
}
