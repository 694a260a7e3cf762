/*
 * Builds calibration records and blocks for the tests. make_record lays out a zeroed header that
 * starts with the tag, then one type/length/payload entry per item, and then fills three
 * little-endian 32-bit header fields at offsets 16, 20 and 24. The item helpers produce those
 * entries, copying lens structs byte for byte, and dual_camera_record puts three of them together.
 * encipher drops the tag and AES-128-ECB encrypts the rest with OpenSSL. make_block Base64-encodes
 * that ciphertext behind the tag and four fixed bytes and ends it with a NUL.
 */
#include "tests/calibration/block/calib_test_blocks.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "tests/support/lens_records.h"

namespace calib_test {

namespace {

// Writes x least significant byte first into four bytes that must already exist at `at`, so
// 0x01020304 becomes 04 03 02 01.
void put_le32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Grows the vector by sizeof(T) and copies x's bytes in host byte order, unlike put_le32, which
// fixes the order.
template <typename T>
void push(std::vector<uint8_t>& v, T x) {
    const size_t at = v.size();
    v.resize(at + sizeof(T));
    std::memcpy(v.data() + at, &x, sizeof(T));
}

// A lens item carrying the bytes of a lens record.
template <typename Lens>
Item lens_item(const Lens& lens) {
    // The payload is the whole struct, padding included, so its length is sizeof(lens).
    Item item{CALIB_ITEM_LENS, std::vector<uint8_t>(sizeof(lens))};
    std::memcpy(item.payload.data(), &lens, sizeof(lens));
    return item;
}

}  // namespace

std::vector<uint8_t> make_record(const std::vector<Item>& items, uint32_t total_length) {
    // Header bytes not written below stay zero; the items follow the header.
    std::vector<uint8_t> r(kCalibHeaderSize, 0);
    std::memcpy(r.data(), kCalibTag, kCalibTagSize);
    for (const Item& item : items) {
        push<uint16_t>(r, item.type);
        // The payload length is stored in 16 bits.
        push<uint16_t>(r, static_cast<uint16_t>(item.payload.size()));
        append(r, item.payload);
    }
    // Runs after the items are appended, so r.size() is the finished record size. A caller's
    // nonzero total_length goes here while offset 24 always gets the real size, which lets tests
    // make the two disagree.
    put_le32(r, 16, total_length ? total_length : static_cast<uint32_t>(r.size()));
    put_le32(r, 20, static_cast<uint32_t>(items.size()));
    put_le32(r, 24, static_cast<uint32_t>(r.size()));
    return r;
}

Item camera_type_item(int32_t type) {
    Item item{CALIB_ITEM_CAMERA_TYPE, {}};
    push(item.payload, type);
    return item;
}

Item name_item(const std::string& name) { return {CALIB_ITEM_NAME, bytes_of(name)}; }

Item single_lens_item(float cx, float cy, float radius) {
    SingleLensRecord lens{};
    lens.center_x = cx;
    lens.center_y = cy;
    lens.radius = radius;
    return lens_item(lens);
}

Item dual_lens_item(int32_t lens_model, float fov, int32_t seam_count) {
    DualLensRecord lens = lens_records::dual_lens(fov, lens_model, {480, 480, 470}, {1440, 480, 471.5f}, 0.25f,
                                                  seam_count);
    // Replaces the seam slots with distinct counting values: slot i of seam1 holds i to i+3 and
    // seam2 holds their negatives.
    for (int i = 0; i < kDualSeamSlots; ++i) {
        lens.seam1[i] = {float(i), float(i + 1), float(i + 2), float(i + 3)};
        lens.seam2[i] = {float(-i), float(-i - 1), float(-i - 2), float(-i - 3)};
    }
    return lens_item(lens);
}

std::vector<uint8_t> dual_camera_record(const std::string& name, int32_t camera_type, float fov,
                                        int32_t seam_count) {
    return make_record({name_item(name), camera_type_item(camera_type), dual_lens_item(1302, fov, seam_count)});
}

std::vector<uint8_t> encipher(const std::vector<uint8_t>& record, const std::string& key) {
    // The key must be exactly 16 bytes for AES-128, and the record must hold at least the tag that
    // is cut off.
    if (key.size() != 16 || record.size() < kCalibTagSize) throw std::invalid_argument("encipher");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // PKCS#7 adds 1 to 16 bytes to the tagless plaintext, so the full record size plus 16 is
    // always enough room.
    std::vector<uint8_t> out(record.size() + 16);
    int n1 = 0;
    int n2 = 0;
    const bool ok =
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nullptr) == 1 &&
        EVP_EncryptUpdate(ctx, out.data(), &n1, record.data() + kCalibTagSize,
                          static_cast<int>(record.size() - kCalibTagSize)) == 1 &&
        EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
    // The context is freed before any throw, whichever step failed.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("EVP encrypt");
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

std::vector<uint8_t> make_block(const std::vector<uint8_t>& record, const std::string& key) {
    const std::vector<uint8_t> cipher = encipher(record, key);
    // Base64 needs 4 characters per 3 bytes, rounded up, plus 1 for the NUL that EVP_EncodeBlock
    // writes; 48 cipher bytes need 65. The returned n leaves that NUL out.
    std::vector<unsigned char> text(4 * ((cipher.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(text.data(), cipher.data(), static_cast<int>(cipher.size()));
    std::vector<uint8_t> block = bytes_of(kCalibTag);
    append(block, {0x00, 0x00, 0x06, 0x8C});
    block.insert(block.end(), text.begin(), text.begin() + n);
    // The NUL is the first non-Base64 byte, so it ends the text where the scan looks for it.
    block.push_back(0);
    return block;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string case_name(const std::string& description) {
    std::string name = description;
    for (char& c : name) {
        // Every byte that is not a letter or digit becomes an underscore, so "'udat' counts as
        // user data" becomes "_udat__counts_as_user_data".
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace calib_test
