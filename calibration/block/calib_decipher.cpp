/*
 * Deciphers a calibration block whose first kCalibTagSize bytes are a tag, copied through
 * unchanged, and whose remainder is AES-ECB ciphertext with PKCS#7 padding. decipher_into does the
 * work for both entry points. decipher_calibration_block takes the caller's key and fills a
 * vector. decrypt_calibration gets the key from calib_get_key and returns a calloc buffer holding
 * the tag followed by the plaintext.
 */
#include "calibration/calib_decipher.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "calibration/block/aes_cipher.h"
#include "calibration/calib_record.h"

namespace {

void wipe(void* p, size_t n) {
    volatile auto* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

// Deciphers block into out (room for block.size() bytes); returns the record
// length (tag included) or -1.
int64_t decipher_into(std::span<const uint8_t> block, const uint8_t key[kCalibKeySize], uint8_t* out) {
    // The block must hold the tag plus at least one byte of ciphertext. Its length must fit the
    // 32-bit length that the AES calls take.
    if (block.size() <= kCalibTagSize || block.size() > UINT32_MAX) return -1;
    std::memcpy(out, block.data(), kCalibTagSize);
    AesContext ctx{};
    // aes_setkey_dec reads ctx.mode, so the mode has to be set before the key. With ECB it builds
    // the inverse-cipher schedule.
    aes_cipher_init(AES_MODE_ECB, AES_PAD_PKCS7, nullptr, &ctx);
    int64_t result = -1;
    if (aes_setkey_dec(key, kCalibKeySize, &ctx) == AES_OK && aes_decrypt_reset(&ctx) == AES_OK) {
        uint32_t updated = 0;
        uint32_t finished = 0;
        const auto cipher_length = static_cast<uint32_t>(block.size() - kCalibTagSize);
        if (aes_decrypt_update(&ctx, block.data() + kCalibTagSize, cipher_length,
                               out + kCalibTagSize, &updated) == AES_OK &&
            aes_decrypt_final(&ctx, out + kCalibTagSize + updated, &finished) == AES_OK) {
            // The update call writes whole blocks and the final call writes the last block without
            // its padding. Example: 48 cipher bytes give 32 from update, plus 16 minus the pad
            // from final.
            result = int64_t{kCalibTagSize} + updated + finished;
        }
    }
    // The context holds the expanded key schedule, so it is wiped whether deciphering succeeded or
    // not.
    wipe(&ctx, sizeof(ctx));
    return result;
}

}  // namespace

bool decipher_calibration_block(std::span<const uint8_t> block, const uint8_t key[kCalibKeySize],
                                std::vector<uint8_t>& out) {
    if (!key || block.size() <= kCalibTagSize || block.size() > UINT32_MAX) return false;
    try {
        // The vector is sized for the whole block, because the plaintext is never longer than the
        // ciphertext. An allocation failure is reported as false, not thrown.
        out.assign(block.size(), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int64_t length = decipher_into(block, key, out.data());
    if (length < 0) {
        out.clear();
        return false;
    }
    // Trims the padding-sized slack, leaving the tag followed by the plaintext.
    out.resize(static_cast<size_t>(length));
    return true;
}

int decrypt_calibration(const uint8_t* block, uint32_t length, uint8_t** out, int* out_length) {
    // The length cap keeps length + 2 and the returned length within int.
    if (!block || !out || !out_length || length <= kCalibTagSize || length > INT32_MAX - 2) return -1;
    uint8_t key[kCalibKeySize];
    if (!calib_get_key(key)) return -1;
    // The two extra bytes start at zero, so the output always has at least two zero bytes after
    // the plaintext. The caller releases the buffer with std::free.
    auto* buffer = static_cast<uint8_t*>(std::calloc(size_t{length} + 2, 1));
    int64_t result = -1;
    if (buffer) result = decipher_into({block, length}, key, buffer);
    // The key copy is cleared on every path before returning.
    wipe(key, sizeof(key));
    if (result < 0) {
        std::free(buffer);
        return -1;
    }
    *out = buffer;
    *out_length = static_cast<int>(result);
    return 0;
}
