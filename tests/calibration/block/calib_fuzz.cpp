// Fuzz target for everything that reads calibration from outside input: the
// MP4 and JPEG region readers (on the input as a file), the Exif walk, the
// record parser, the decoding road, and a cipher round trip.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/base64.h"
#include "calibration/block/aes_cipher.h"
#include "calibration/block/exif_ifd.h"
#include "calibration/calib_decode.h"
#include "calibration/calib_record.h"
#include "calibration/jpeg_app1_reader.h"
#include "calibration/mp4_udta_reader.h"
#include "calibration/xmp_panorama.h"

namespace {

const uint8_t kKey[kCalibKeySize] = {'T', 'E', 'S', 'T', '-', 'K', 'E', 'Y',
                                     '-', '0', '1', '2', '3', '4', '5', '6'};

// Reads every byte of every stored item, as the readers would.
unsigned touch_items(const CalibRecord& record) {
    unsigned sum = 0;
    for (int i = 0; i < record.stored_count; ++i) {
        for (int j = 0; j < record.items[i].length; ++j) sum += record.items[i].payload[j];
    }
    SingleLensRecord single;
    DualLensRecord dual;
    const CalibItem* lens = calib_find_item(&record, CALIB_ITEM_LENS);
    sum += calib_copy_single_lens(lens, &single) + calib_copy_dual_lens(lens, &dual);
    return sum + static_cast<unsigned>(calib_item_camera_type(calib_find_item(&record, CALIB_ITEM_CAMERA_TYPE)));
}

// The input as a file the readers can open by name.
const std::string& input_path(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("calib_fuzz", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    return path;
}

void fuzz_readers(const uint8_t* data, size_t size) {
    const char* path = input_path(data, size).c_str();
    CalibRegion region{};
    for (auto reader : {mp4_read_udta, mp4_read_spherical_uuid, jpeg_read_exif_app1}) {
        if (reader(path, &region) == CALIB_READ_OK) {
            CalibDecoded decoded;
            if (calib_decode_region_with_key({region.data, static_cast<size_t>(region.size)}, kKey, decoded) ==
                CalibDecodeStatus::ok)
                touch_items(decoded.record);
        }
        calib_region_free(&region);
    }
    int size_out = 0;
    std::free(jpeg_find_xmp_app1(path, &size_out));
    xmp_is_maker_panorama(path);
    int iso = 0;
    jpeg_read_exif_iso(path, &iso);
}

// Enciphers tag + data with our cipher, wraps it as a block and checks that
// the decoding road gives back exactly that record.
void round_trip(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return;
    std::vector<uint8_t> cipher(size + 16);
    AesContext ctx{};
    aes_cipher_init(AES_MODE_ECB, AES_PAD_PKCS7, nullptr, &ctx);
    aes_setkey_enc(kKey, kCalibKeySize, &ctx);
    aes_encrypt_reset(&ctx);
    uint32_t a = 0;
    uint32_t b = 0;
    if (aes_encrypt_update(&ctx, data, static_cast<uint32_t>(size), cipher.data(), &a) != AES_OK ||
        aes_encrypt_final(&ctx, cipher.data() + a, &b) != AES_OK)
        std::abort();
    std::vector<uint8_t> block(kCalibBlockTextOffset, 0);
    std::memcpy(block.data(), kCalibTag, kCalibTagSize);
    std::vector<char> text(static_cast<size_t>(base64_encode_len(static_cast<int>(a + b))));
    const int n = base64_encode(text.data(), cipher.data(), static_cast<int>(a + b));
    block.insert(block.end(), text.begin(), text.begin() + n - 1);

    CalibDecoded decoded;
    if (calib_decode_region_with_key(block, kKey, decoded) != CalibDecodeStatus::ok) std::abort();
    if (decoded.bytes.size() != kCalibTagSize + size ||
        std::memcmp(decoded.bytes.data() + kCalibTagSize, data, size) != 0)
        std::abort();
    touch_items(decoded.record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_readers(data, size);

    int iso = 0;
    exif_find_tag(data, static_cast<int>(size), &iso);

    // The parser on the input as it is and behind a tag.
    CalibRecord record{};
    calib_parse(data, static_cast<uint32_t>(size), &record);
    touch_items(record);
    std::vector<uint8_t> tagged(kCalibTag, kCalibTag + kCalibTagSize);
    tagged.insert(tagged.end(), data, data + size);
    record = CalibRecord{};
    calib_parse(tagged.data(), static_cast<uint32_t>(tagged.size()), &record);
    touch_items(record);

    CalibDecoded decoded;
    if (calib_decode_region_with_key({data, size}, kKey, decoded) == CalibDecodeStatus::ok)
        touch_items(decoded.record);

    round_trip(data, size);
    return 0;
}
