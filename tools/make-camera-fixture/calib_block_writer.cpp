/*
 * Builds the enciphered calibration block from a plaintext record: the record's tag is cut off,
 * the rest is enciphered with AES-128-ECB under the 16-byte key, Base64-encoded, and framed as
 * tag, little-endian text length, text and a closing NUL. The cipher damage options change the
 * key, the padding or the text length along the way.
 */
#include "tools/make-camera-fixture/calib_block_writer.h"

#include "calibration/calib_record.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// AES-128-ECB encryption. With `pkcs7` OpenSSL pads; without it the input
// must already be whole blocks.
bool aes128_ecb_encrypt(const std::vector<uint8_t>& plain, const uint8_t key[16], bool pkcs7,
                        std::vector<uint8_t>* out) {
    // The unique_ptr frees the context on every return, including the early failure returns.
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0) != 1)
        return false;
    // PKCS#7 adds at most one 16-byte block, so plain.size() + 16 is enough room for Update plus
    // Final.
    out->assign(plain.size() + 16, 0);
    int n = 0, tail = 0;
    if (EVP_EncryptUpdate(ctx.get(), out->data(), &n, plain.data(), int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out->data() + n, &tail) != 1)
        return false;
    out->resize(size_t(n) + size_t(tail));
    return true;
}

}  // namespace

bool build_calibration_block(const std::vector<uint8_t>& record, const std::string& key,
                             FixtureDamage damage, std::vector<uint8_t>* block,
                             std::string* error) {
    // The key must be exactly 16 bytes, and the record must hold at least its tag, because the tag
    // is stripped before enciphering.
    if (record.size() < size_t(kCalibTagSize) || key.size() != 16) {
        *error = "no record or no key";
        return false;
    }
    uint8_t k[16];
    std::memcpy(k, key.data(), 16);
    // Flipping the low bit of the last key byte gives a key that differs from the real one in a
    // single bit.
    if (damage == FixtureDamage::WrongKey) k[15] ^= 0x01;

    std::vector<uint8_t> plain(record.begin() + kCalibTagSize, record.end());
    std::vector<uint8_t> cipher;
    bool ok;
    if (damage == FixtureDamage::BadPadding) {
        // Pad by hand and make the last byte 0, which no PKCS#7 padding has.
        size_t pad = 16 - plain.size() % 16;
        plain.insert(plain.end(), pad, uint8_t(pad));
        plain.back() = 0;
        ok = aes128_ecb_encrypt(plain, k, false, &cipher);
    } else {
        ok = aes128_ecb_encrypt(plain, k, true, &cipher);
    }
    // The key copy is wiped before the result is checked, so both the success and the failure
    // paths clear it.
    OPENSSL_cleanse(k, sizeof k);
    if (!ok) {
        *error = "enciphering failed";
        return false;
    }

    // EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, plus a NUL; for example,
    // 32 cipher bytes give 44 characters and a NUL, so 45 bytes.
    std::string text(4 * ((cipher.size() + 2) / 3) + 1, '\0');
    int text_len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), cipher.data(),
                                   int(cipher.size()));
    text.resize(size_t(text_len));
    // Only the first Base64 character is kept.
    if (damage == FixtureDamage::TruncatedText) text.resize(1);

    block->assign(kCalibTag, kCalibTag + kCalibTagSize);
    uint32_t n = uint32_t(text.size());
    // The length counts the Base64 text only, not its trailing NUL.
    for (int i = 0; i < 4; ++i) block->push_back(uint8_t(n >> (8 * i)));
    block->insert(block->end(), text.begin(), text.end());
    block->push_back(0);
    return true;
}
