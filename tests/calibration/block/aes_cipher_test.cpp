// The AES engine against the FIPS-197 and SP 800-38A vectors, the streaming
// edge cases, and OpenSSL's EVP as a differential judge.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calibration/block/aes_cipher.h"
#include "calibration/block/calib_key.h"
#include "calibration/calib_decipher.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Spaces are skipped so long vectors can be written in groups. The digits are then read in pairs;
// a trailing single digit is dropped, since a pair needs two characters.
Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The status of the first failing step, or of final, plus the bytes produced.
struct RunResult {
    int code = 0;
    Bytes out;
};

// Runs one whole message through update (in the given chunk sizes, cycled)
// and final.
RunResult run(uint32_t mode, uint32_t padding, const Bytes& key, const Bytes& iv, bool encrypt,
              const Bytes& in, const std::vector<size_t>& chunks = {}) {
    // The context is zeroed, then set up with the mode, padding and IV, then keyed. An empty IV is
    // passed as null, as the ECB runs do.
    AesContext ctx{};
    aes_cipher_init(mode, padding, iv.empty() ? nullptr : iv.data(), &ctx);
    RunResult r;
    r.code = encrypt ? aes_setkey_enc(key.data(), static_cast<uint32_t>(key.size()), &ctx)
                     : aes_setkey_dec(key.data(), static_cast<uint32_t>(key.size()), &ctx);
    // A refused key stops the run before any update or final.
    if (r.code != AES_OK) return r;
    // The helper always resets after keying and before the first update, and the direction picks
    // which reset to call.
    encrypt ? aes_encrypt_reset(&ctx) : aes_decrypt_reset(&ctx);
    // 32 spare bytes leave room for held bytes and a whole padding block from final.
    r.out.resize(in.size() + 32);
    size_t pos = 0;
    size_t written_total = 0;
    size_t chunk_index = 0;
    while (pos < in.size()) {
        // Chunk sizes are cycled, and an empty list means the whole input in one call. For
        // example, chunks {5, 27} over 64 bytes give calls of 5, 27, 5 and 27.
        size_t n = chunks.empty() ? in.size() : chunks[chunk_index++ % chunks.size()];
        // The last call is cut to what remains of the input.
        n = std::min(n, in.size() - pos);
        uint32_t written = 0;
        // Each update writes right after the previous output, so the pieces form one contiguous
        // result.
        r.code = encrypt ? aes_encrypt_update(&ctx, in.data() + pos, static_cast<uint32_t>(n),
                                              r.out.data() + written_total, &written)
                         : aes_decrypt_update(&ctx, in.data() + pos, static_cast<uint32_t>(n),
                                              r.out.data() + written_total, &written);
        if (r.code != AES_OK) return r;
        pos += n;
        written_total += written;
    }
    uint32_t written = 0;
    r.code = encrypt ? aes_encrypt_final(&ctx, r.out.data() + written_total, &written)
                     : aes_decrypt_final(&ctx, r.out.data() + written_total, &written);
    // The result is trimmed to exactly what update and final wrote; an update failure returns
    // earlier with the buffer untrimmed.
    r.out.resize(written_total + written);
    return r;
}

// FIPS-197 appendix C: one block, each key size.
struct BlockVector {
    const char* key;
    const char* cipher;
};

class Fips197 : public ::testing::TestWithParam<BlockVector> {};

// The block is enciphered in place and the same context is rekeyed to decipher it back.
TEST_P(Fips197, EnciphersAndDeciphersTheExampleBlock) {
    const Bytes key = hex(GetParam().key);
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    const Bytes cipher = hex(GetParam().cipher);
    AesContext ctx{};
    aes_cipher_init(AES_MODE_ECB, AES_PAD_NONE, nullptr, &ctx);
    ASSERT_EQ(aes_setkey_enc(key.data(), static_cast<uint32_t>(key.size()), &ctx), AES_OK);
    Bytes block = plain;
    aes_encrypt_block(&ctx, block.data());
    EXPECT_EQ(block, cipher);
    ASSERT_EQ(aes_setkey_dec(key.data(), static_cast<uint32_t>(key.size()), &ctx), AES_OK);
    aes_decrypt_block(&ctx, block.data());
    EXPECT_EQ(block, plain);
}

INSTANTIATE_TEST_SUITE_P(
    AppendixC, Fips197,
    ::testing::Values(
        BlockVector{"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        BlockVector{"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        BlockVector{"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                    "8ea2b7ca516745bfeafc49904b496089"}));

// SP 800-38A appendix F: four blocks in each mode and key size.
constexpr char kKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr char kKey192[] = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
constexpr char kKey256[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
// Four blocks, written in 16-byte groups separated by spaces, which hex() removes.
constexpr char kPlain[] =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";

struct ModeVector {
    const char* name;
    uint32_t mode;
    const char* key;
    const char* cipher;
};

class Sp80038a : public ::testing::TestWithParam<ModeVector> {};

TEST_P(Sp80038a, EnciphersAndDeciphersInOneCallAndBlockByBlock) {
    const ModeVector& v = GetParam();
    const Bytes key = hex(v.key);
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = hex(kPlain);
    const Bytes cipher = hex(v.cipher);
    // Each vector runs in one call, in whole blocks, and in alternating 5- and 27-byte chunks. The
    // last kind splits blocks across calls, so held bytes and, for OFB and CFB, partial keystream
    // are carried between updates.
    for (const auto& chunks : {std::vector<size_t>{}, std::vector<size_t>{16}, std::vector<size_t>{5, 27}}) {
        const RunResult enc = run(v.mode, AES_PAD_NONE, key, iv, true, plain, chunks);
        ASSERT_EQ(enc.code, AES_OK);
        EXPECT_EQ(enc.out, cipher);
        const RunResult dec = run(v.mode, AES_PAD_NONE, key, iv, false, cipher, chunks);
        ASSERT_EQ(dec.code, AES_OK);
        EXPECT_EQ(dec.out, plain);
    }
}

INSTANTIATE_TEST_SUITE_P(
    AppendixF, Sp80038a,
    ::testing::Values(
        ModeVector{"ecb128", AES_MODE_ECB, kKey128,
                   "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
                   "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        ModeVector{"ecb192", AES_MODE_ECB, kKey192,
                   "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
                   "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
        ModeVector{"ecb256", AES_MODE_ECB, kKey256,
                   "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
                   "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
        ModeVector{"cbc128", AES_MODE_CBC, kKey128,
                   "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                   "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        ModeVector{"cbc192", AES_MODE_CBC, kKey192,
                   "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
                   "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        ModeVector{"cbc256", AES_MODE_CBC, kKey256,
                   "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                   "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
        ModeVector{"ofb128", AES_MODE_OFB, kKey128,
                   "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
                   "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
        ModeVector{"ofb192", AES_MODE_OFB, kKey192,
                   "cdc80d6fddf18cab34c25909c99a4174fcc28b8d4c63837c09e81700c1100401"
                   "8d9a9aeac0f6596f559c6d4daf59a5f26d9f200857ca6c3e9cac524bd9acc92a"},
        ModeVector{"ofb256", AES_MODE_OFB, kKey256,
                   "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"
                   "71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484"},
        ModeVector{"cfb128", AES_MODE_CFB, kKey128,
                   "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
                   "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
        ModeVector{"cfb192", AES_MODE_CFB, kKey192,
                   "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
                   "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
        ModeVector{"cfb256", AES_MODE_CFB, kKey256,
                   "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
                   "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"}),
    [](const auto& info) { return std::string(info.param.name); });

// The 40-byte buffer covers every tested length, so only the length decides the refusal, for both
// key directions.
TEST(AesKey, RefusesKeysOtherThan16_24_32Bytes) {
    const Bytes key(40, 0x11);
    for (uint32_t length : {0u, 15u, 17u, 31u, 33u}) {
        AesContext ctx{};
        aes_cipher_init(AES_MODE_ECB, AES_PAD_PKCS7, nullptr, &ctx);
        EXPECT_EQ(aes_setkey_enc(key.data(), length, &ctx), AES_ERR_KEY_LENGTH) << length;
        EXPECT_EQ(aes_setkey_dec(key.data(), length, &ctx), AES_ERR_KEY_LENGTH) << length;
    }
}

// A context keyed for decryption whose last ciphertext block deciphers to `last`.
RunResult decrypt_ecb_with_last_block(const Bytes& last, uint32_t padding = AES_PAD_PKCS7) {
    const Bytes key = hex(kKey128);
    AesContext enc{};
    aes_cipher_init(AES_MODE_ECB, AES_PAD_NONE, nullptr, &enc);
    aes_setkey_enc(key.data(), 16, &enc);
    Bytes cipher = last;
    aes_encrypt_block(&enc, cipher.data());
    return run(AES_MODE_ECB, padding, key, {}, false, cipher);
}

TEST(AesPadding, AWholeBlockOfPaddingYieldsNoBytes) {
    // Sixteen bytes of value 16 are pure padding and leave no plaintext.
    const RunResult r = decrypt_ecb_with_last_block(Bytes(16, 16));
    EXPECT_EQ(r.code, AES_OK);
    EXPECT_TRUE(r.out.empty());
}

TEST(AesPadding, InvalidPaddingIsRefusedAndWritesNothing) {
    // The last four bytes should all be 4, but one of them is 5.
    Bytes differing(16, 4);
    differing[13] = 5;   // a run of four 4s with one differing byte
    // A last byte of 0 and a last byte of 17 are both outside 1 to 16.
    Bytes zero(16, 1);
    zero[15] = 0;
    Bytes seventeen(16, 17);
    for (const Bytes& last : {zero, seventeen, differing}) {
        const RunResult r = decrypt_ecb_with_last_block(last);
        EXPECT_EQ(r.code, AES_ERR_PADDING);
        // A refused padding writes nothing, not even the unpadded bytes.
        EXPECT_TRUE(r.out.empty());
    }
    // Without padding the same block comes out whole.
    EXPECT_EQ(decrypt_ecb_with_last_block(zero, AES_PAD_NONE).out, zero);
}

TEST(AesPadding, EncryptFinalWithNothingHeldWritesAWholePaddingBlock) {
    const Bytes key = hex(kKey128);
    // Empty input with PKCS#7 padding still produces one block from final.
    const RunResult r = run(AES_MODE_ECB, AES_PAD_PKCS7, key, {}, true, {});
    ASSERT_EQ(r.code, AES_OK);
    ASSERT_EQ(r.out.size(), 16u);
    AesContext dec{};
    aes_cipher_init(AES_MODE_ECB, AES_PAD_NONE, nullptr, &dec);
    aes_setkey_dec(key.data(), 16, &dec);
    Bytes block = r.out;
    aes_decrypt_block(&dec, block.data());
    EXPECT_EQ(block, Bytes(16, 16));
}

TEST(AesStreaming, TwentyBytesOfCiphertextEndInAPartialBlock) {
    // Twenty bytes leave four held at final, which decryption refuses with or without padding.
    const RunResult r = run(AES_MODE_ECB, AES_PAD_PKCS7, hex(kKey128), {}, false, Bytes(20, 0xAB));
    EXPECT_EQ(r.code, AES_ERR_PARTIAL_BLOCK);
    const RunResult cbc = run(AES_MODE_CBC, AES_PAD_NONE, hex(kKey128), {}, false, Bytes(20, 0xAB));
    EXPECT_EQ(cbc.code, AES_ERR_PARTIAL_BLOCK);
}

TEST(AesStreaming, UnpaddedEncryptionWithHeldBytesFails) {
    // Seventeen bytes leave one byte at final that unpadded encryption cannot complete.
    const RunResult r = run(AES_MODE_CBC, AES_PAD_NONE, hex(kKey128), {}, true, Bytes(17, 1));
    EXPECT_EQ(r.code, AES_ERR_UNPADDED_TAIL);
}

TEST(AesStreaming, RefusesToWriteOverItsOwnInput) {
    const Bytes key = hex(kKey128);
    for (bool encrypt : {true, false}) {
        AesContext ctx{};
        aes_cipher_init(AES_MODE_CBC, AES_PAD_PKCS7, nullptr, &ctx);
        encrypt ? aes_setkey_enc(key.data(), 16, &ctx) : aes_setkey_dec(key.data(), 16, &ctx);
        aes_encrypt_reset(&ctx);
        Bytes buf(64, 7);
        uint32_t written = 99;
        // The encrypt and decrypt update functions share a signature, so either can be stored here
        // and called the same way.
        auto update = encrypt ? aes_encrypt_update : aes_decrypt_update;
        // Too few bytes for a block: only held, so the same buffer is fine.
        EXPECT_EQ(update(&ctx, buf.data(), 10, buf.data(), &written), AES_OK);
        EXPECT_EQ(written, 0u);
        // A whole block to write over the input: refused, nothing written.
        EXPECT_EQ(update(&ctx, buf.data(), 40, buf.data(), &written), AES_ERR_MODE);
        EXPECT_EQ(written, 0u);
        // Partly overlapping buffers are refused too, and the buffer never changes across the
        // three calls.
        EXPECT_EQ(update(&ctx, buf.data() + 8, 40, buf.data(), &written), AES_ERR_MODE);
        EXPECT_EQ(buf, Bytes(64, 7));
    }
}

TEST(AesStreaming, BadModeOrPaddingIsReported) {
    const Bytes key = hex(kKey128);
    Bytes in(32, 1);
    Bytes out(64);
    uint32_t written = 0;
    // Modes 0 and 5 fall outside the range that the differential test draws, 1 to 4, and every
    // call reports them.
    for (uint32_t mode : {0u, 5u}) {
        AesContext ctx{};
        aes_cipher_init(mode, AES_PAD_PKCS7, nullptr, &ctx);
        aes_setkey_enc(key.data(), 16, &ctx);
        EXPECT_EQ(aes_encrypt_update(&ctx, in.data(), 32, out.data(), &written), AES_ERR_MODE);
        EXPECT_EQ(aes_decrypt_update(&ctx, in.data(), 32, out.data(), &written), AES_ERR_MODE);
        EXPECT_EQ(aes_encrypt_final(&ctx, out.data(), &written), AES_ERR_MODE);
        EXPECT_EQ(aes_decrypt_final(&ctx, out.data(), &written), AES_ERR_MODE);
    }
    // ECB and CBC check the padding value, so 3 and 0 are refused.
    EXPECT_EQ(run(AES_MODE_ECB, 3, key, {}, true, in).code, AES_ERR_MODE);
    EXPECT_EQ(run(AES_MODE_CBC, 0, key, {}, false, in).code, AES_ERR_MODE);
    // OFB and CFB never pad: the padding value is not looked at.
    EXPECT_EQ(run(AES_MODE_OFB, 3, key, {}, true, in).code, AES_OK);
}

TEST(AesStreaming, ResetRestartsTheChainWithTheSameKey) {
    const Bytes key = hex(kKey128);
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = hex(kPlain);
    AesContext ctx{};
    aes_cipher_init(AES_MODE_CBC, AES_PAD_PKCS7, iv.data(), &ctx);
    aes_setkey_enc(key.data(), 16, &ctx);
    Bytes first(96);
    Bytes second(96);
    for (Bytes* out : {&first, &second}) {
        aes_encrypt_reset(&ctx);
        uint32_t a = 0;
        uint32_t b = 0;
        // Forty bytes give two blocks from update and eight held; final pads them into a third
        // block, so each pass yields 48 bytes.
        ASSERT_EQ(aes_encrypt_update(&ctx, plain.data(), 40, out->data(), &a), AES_OK);
        ASSERT_EQ(aes_encrypt_final(&ctx, out->data() + a, &b), AES_OK);
        out->resize(a + b);
    }
    // Equal outputs show that reset restores the initial IV rather than continuing the chain from
    // the last block.
    EXPECT_EQ(first, second);
}

// OpenSSL as the judge: random keys, modes, paddings, lengths and chunkings.
const EVP_CIPHER* evp_cipher(uint32_t mode, size_t key_size) {
    switch (mode) {
    case AES_MODE_ECB: return key_size == 16 ? EVP_aes_128_ecb() : key_size == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    case AES_MODE_CBC: return key_size == 16 ? EVP_aes_128_cbc() : key_size == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    case AES_MODE_OFB: return key_size == 16 ? EVP_aes_128_ofb() : key_size == 24 ? EVP_aes_192_ofb() : EVP_aes_256_ofb();
    default: return key_size == 16 ? EVP_aes_128_cfb128() : key_size == 24 ? EVP_aes_192_cfb128() : EVP_aes_256_cfb128();
    }
}

// OpenSSL gets the whole input in one update plus final. Its status becomes 0 or -1, and its
// output is empty on failure.
RunResult evp_run(uint32_t mode, uint32_t padding, const Bytes& key, const Bytes& iv, bool encrypt,
                  const Bytes& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    RunResult r;
    r.out.resize(in.size() + 32);
    int n1 = 0;
    int n2 = 0;
    bool ok = EVP_CipherInit_ex(ctx, evp_cipher(mode, key.size()), nullptr, key.data(), iv.data(),
                                encrypt ? 1 : 0) == 1;
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, padding == AES_PAD_PKCS7 ? 1 : 0) == 1;
    ok = ok && EVP_CipherUpdate(ctx, r.out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, r.out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    r.code = ok ? 0 : -1;
    r.out.resize(ok ? static_cast<size_t>(n1 + n2) : 0);
    return r;
}

TEST(AesDifferential, AgreesWithOpenSslByteForByte) {
    // A fixed seed makes every trial repeat identically between runs.
    std::mt19937 rng(20261214);
    auto random_bytes = [&rng](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        return b;
    };
    int failures_agreed = 0;
    for (int trial = 0; trial < 600; ++trial) {
        // Key sizes of 16, 24 or 32 bytes and modes 1 to 4, each drawn at random.
        const size_t key_size = 16 + 8 * (rng() % 3);
        const uint32_t mode = 1 + rng() % 4;
        const uint32_t padding = (rng() % 2) ? AES_PAD_PKCS7 : AES_PAD_NONE;
        const Bytes key = random_bytes(key_size);
        const Bytes iv = random_bytes(16);
        // Unpadded ECB and CBC need a whole number of blocks. In three trials of four the length
        // is rounded down: for example, 37 becomes 32. The rest make both engines fail at final.
        const bool whole_blocks = padding == AES_PAD_NONE && mode <= AES_MODE_CBC;
        size_t length = rng() % 150;
        if (whole_blocks && rng() % 4 != 0) length -= length % 16;
        const Bytes plain = random_bytes(length);
        std::vector<size_t> chunks;
        // A chunk size of 0 is possible; run() then advances only its chunk index.
        for (int i = 0, n = 1 + rng() % 5; i < n; ++i) chunks.push_back(rng() % 40);
        // The appended chunk of 1 to 20 bytes guarantees a nonzero size in the cycle, so run()
        // always makes progress.
        chunks.push_back(1 + rng() % 20);
        SCOPED_TRACE("trial " + std::to_string(trial) + " mode " + std::to_string(mode) + " padding " +
                     std::to_string(padding) + " key " + std::to_string(key_size) + " length " +
                     std::to_string(length));

        const RunResult ours = run(mode, padding, key, iv, true, plain, chunks);
        const RunResult theirs = evp_run(mode, padding, key, iv, true, plain);
        // Success and failure must agree before any bytes are compared.
        ASSERT_EQ(ours.code == AES_OK, theirs.code == 0);
        if (ours.code != AES_OK) {
            // The only encryption failure expected is an unpadded partial tail.
            EXPECT_EQ(ours.code, AES_ERR_UNPADDED_TAIL);
            ++failures_agreed;
            continue;
        }
        ASSERT_EQ(ours.out, theirs.out);
        // Our own ciphertext must decipher back to the plaintext with the same chunking.
        const RunResult back = run(mode, padding, key, iv, false, ours.out, chunks);
        ASSERT_EQ(back.code, AES_OK);
        ASSERT_EQ(back.out, plain);

        // Random ciphertext: both refuse bad padding or a partial block alike.
        const Bytes garbage = random_bytes(ours.out.size());
        const RunResult ours_dec = run(mode, padding, key, iv, false, garbage, chunks);
        const RunResult theirs_dec = evp_run(mode, padding, key, iv, false, garbage);
        ASSERT_EQ(ours_dec.code == AES_OK, theirs_dec.code == 0);
        if (ours_dec.code == AES_OK) {
            ASSERT_EQ(ours_dec.out, theirs_dec.out);
        } else {
            ++failures_agreed;
        }
    }
    // More than 50 agreed failures confirm that the refusal paths were reached, not only the
    // successes.
    EXPECT_GT(failures_agreed, 50);   // the failing paths were exercised too
}

TEST(DecryptCalibration, ReducesEveryFailureToMinusOne) {
    ASSERT_EQ(calib_set_key("TEST-KEY-0123456"), 0);
    const Bytes key(reinterpret_cast<const uint8_t*>("TEST-KEY-0123456"),
                    reinterpret_cast<const uint8_t*>("TEST-KEY-0123456") + 16);
    Bytes block(16, 'T');
    // One block of record bytes, enciphered with PKCS#7 padding.
    const Bytes record = {1, 2, 3, 4, 5};
    // OpenSSL ignores the IV for ECB, so the zero IV has no effect. Five bytes pad to one 16-byte
    // block.
    const RunResult cipher = evp_run(AES_MODE_ECB, AES_PAD_PKCS7, key, Bytes(16, 0), true, record);
    // The input is a 16-byte run of 'T' followed by the enciphered record.
    block.insert(block.end(), cipher.out.begin(), cipher.out.end());

    uint8_t* out = nullptr;
    int out_length = 0;
    ASSERT_EQ(decrypt_calibration(block.data(), static_cast<uint32_t>(block.size()), &out, &out_length), 0);
    // The output is the 16 leading bytes, passed through, followed by the 5 deciphered record
    // bytes; the padding is removed.
    ASSERT_EQ(out_length, 21);
    EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 'T'));
    EXPECT_EQ(Bytes(out + 16, out + 21), record);
    // At least two zero bytes follow the data in the returned buffer, which is released with
    // std::free.
    EXPECT_EQ(out[21], 0);
    EXPECT_EQ(out[22], 0);
    std::free(out);

    out = nullptr;
    Bytes partial = block;
    partial.pop_back();
    // One byte short leaves a partial block, which must be refused.
    EXPECT_EQ(decrypt_calibration(partial.data(), static_cast<uint32_t>(partial.size()), &out, &out_length), -1);
    Bytes tampered = block;
    // Flipping bits in the last byte garbles the final block, so its padding check fails.
    tampered.back() ^= 0x5A;
    EXPECT_EQ(decrypt_calibration(tampered.data(), static_cast<uint32_t>(tampered.size()), &out, &out_length), -1);
    // The 16-byte prefix alone holds no ciphertext and is refused, leaving out null.
    EXPECT_EQ(decrypt_calibration(block.data(), 16, &out, &out_length), -1);
    EXPECT_EQ(out, nullptr);
    // The key is cleared so later tests do not inherit it.
    calib_set_key(nullptr);
}

}  // namespace
