// AES (FIPS-197) with the table-driven round: four lookups per state column per
// round. Every table is computed by the compiler and lives in read-only data,
// so there is no first-use set-up that threads could race on.
#include "calibration/block/aes_cipher.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// All lookup tables in one aggregate, so one constexpr call can build them together.
struct AesTables {
    std::array<uint8_t, 256> sbox{};
    std::array<uint8_t, 256> inv_sbox{};
    std::array<std::array<uint32_t, 256>, 4> te{};   // SubBytes + MixColumns, four rotations
    std::array<std::array<uint32_t, 256>, 4> td{};   // InvSubBytes + InvMixColumns, four rotations
    std::array<uint32_t, 10> rcon{};
};

constexpr uint8_t xtime(uint8_t x) {
    // Multiplies by 2 in GF(2^8). When the top bit falls off, 0x1B reduces the result: xtime(0x80)
    // = 0x100, truncated to 0x00, then xor 0x1B gives 0x1B.
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

constexpr uint8_t rotl8(uint8_t x, int n) {
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr uint32_t rotr32(uint32_t x, int n) {
    // Callers pass only 8, 16 or 24. A shift by 0 would make the left shift 32, which is undefined
    // for a 32-bit value.
    return (x >> n) | (x << (32 - n));
}

constexpr AesTables build_tables() {
    AesTables t{};

    // Powers and logarithms of the generator 3 in GF(2^8) modulo x^8+x^4+x^3+x+1.
    std::array<uint8_t, 256> exp{};
    std::array<int, 256> log{};
    // x walks the powers of 3: 1, 3, 5, 15, … The 255 steps reach every nonzero byte exactly once,
    // so log is defined for all nonzero inputs. log[0] is never read.
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = x;
        log[x] = i;
        x = static_cast<uint8_t>(x ^ xtime(x));
    }
    auto mul = [&exp, &log](uint8_t a, uint8_t b) -> uint8_t {
        if (a == 0 || b == 0) return 0;
        // Adds logarithms modulo 255 (the order of the multiplicative group). Zero is handled
        // first because it has no logarithm.
        return exp[(log[a] + log[b]) % 255];
    };

    // S-box: multiplicative inverse, then the affine transform with constant 0x63.
    for (int i = 0; i < 256; ++i) {
        // The inverse of i is 3^(255 − log i). Zero has no inverse and is mapped to 0, which the
        // affine step then turns into 0x63.
        const uint8_t inv = (i == 0) ? 0 : exp[(255 - log[i]) % 255];
        const uint8_t s = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^
                                               rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
        t.sbox[i] = s;
        // The S-box is a bijection, so this fills every entry of inv_sbox.
        t.inv_sbox[s] = static_cast<uint8_t>(i);
    }

    for (int i = 0; i < 256; ++i) {
        const uint8_t s = t.sbox[i];
        // te[0][i] is MixColumns applied to a column holding sbox[i] in row 0 alone, laid out top
        // row first as 2s, s, s, 3s.
        const uint32_t e = (uint32_t{mul(s, 2)} << 24) | (uint32_t{s} << 16) |
                           (uint32_t{s} << 8) | uint32_t{mul(s, 3)};
        const uint8_t v = t.inv_sbox[i];
        // td[0][i] does the same for InvMixColumns of inv_sbox[i], with factors 14, 9, 13 and 11.
        const uint32_t d = (uint32_t{mul(v, 0x0E)} << 24) | (uint32_t{mul(v, 0x09)} << 16) |
                           (uint32_t{mul(v, 0x0D)} << 8) | uint32_t{mul(v, 0x0B)};
        for (int r = 0; r < 4; ++r) {
            // Rotating right by 8 * r gives the table for a byte in row r. Row 0 is stored
            // unrotated because rotr32 cannot shift by 0.
            t.te[r][i] = r == 0 ? e : rotr32(e, 8 * r);
            t.td[r][i] = r == 0 ? d : rotr32(d, 8 * r);
        }
    }

    // Round constants are successive doublings in the top byte: 1, 2, 4 and so on up to 0x80, then
    // 0x1B and 0x36.
    uint8_t rc = 1;
    for (int i = 0; i < 10; ++i) {
        t.rcon[i] = uint32_t{rc} << 24;
        rc = xtime(rc);
    }
    return t;
}

// Built entirely at compile time. The asserts spot-check two S-box entries and the last round
// constant, so a table-building error fails the build.
constexpr AesTables kTables = build_tables();
static_assert(kTables.sbox[0x00] == 0x63 && kTables.sbox[0x53] == 0xED);
static_assert(kTables.rcon[9] == 0x36000000u);

inline uint32_t load_be(const uint8_t* p) {
    // Block bytes are packed most significant first, so byte 0 of each column is the top byte and
    // row 0 of the tables.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void store_be(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Applies the S-box to each of the four bytes independently.
inline uint32_t sub_word(uint32_t w) {
    const auto& s = kTables.sbox;
    return (uint32_t{s[w >> 24]} << 24) | (uint32_t{s[(w >> 16) & 0xFF]} << 16) |
           (uint32_t{s[(w >> 8) & 0xFF]} << 8) | uint32_t{s[w & 0xFF]};
}

inline uint32_t inv_mix_column(uint32_t w) {
    // td[k][sbox[b]] is InvMixColumns of a column holding b in row k alone.
    const auto& s = kTables.sbox;
    const auto& td = kTables.td;
    return td[0][s[w >> 24]] ^ td[1][s[(w >> 16) & 0xFF]] ^ td[2][s[(w >> 8) & 0xFF]] ^
           td[3][s[w & 0xFF]];
}

// The rounds of one block. Column c of a round takes row r from column
// c + r * kStep of the state: kStep 1 is ShiftRows (encryption), 3 its
// inverse (decryption with the equivalent inverse cipher's round keys).
template <int kStep>
void cipher_block(const AesContext* ctx, uint8_t* block,
                  const std::array<std::array<uint32_t, 256>, 4>& t,
                  const std::array<uint8_t, 256>& s) {
    const uint32_t* rk = ctx->round_keys;
    // 4-, 6- and 8-word keys give 10, 12 and 14 rounds. The schedule then holds 4 * (rounds + 1)
    // words, at most 60.
    const uint32_t rounds = ctx->nk + 6;
    uint32_t state[4];
    // Initial AddRoundKey with the first four round-key words.
    for (int c = 0; c < 4; ++c) state[c] = load_be(block + 4 * c) ^ rk[c];
    for (uint32_t r = 1; r < rounds; ++r) {
        rk += 4;
        uint32_t next[4];
        for (int c = 0; c < 4; ++c) {
            // The four lookups combine the S-box, the row shift and MixColumns. XOR with the round
            // key completes the round.
            next[c] = t[0][state[c] >> 24] ^ t[1][(state[(c + kStep) & 3] >> 16) & 0xFF] ^
                      t[2][(state[(c + 2 * kStep) & 3] >> 8) & 0xFF] ^
                      t[3][state[(c + 3 * kStep) & 3] & 0xFF] ^ rk[c];
        }
        // Every column of next reads several columns of state, so state is replaced only after all
        // four are computed.
        std::memcpy(state, next, sizeof(state));
    }
    rk += 4;
    // The last round has no MixColumns, so it uses the plain byte table instead of t.
    for (int c = 0; c < 4; ++c) {
        const uint32_t v = (uint32_t{s[state[c] >> 24]} << 24) |
                           (uint32_t{s[(state[(c + kStep) & 3] >> 16) & 0xFF]} << 16) |
                           (uint32_t{s[(state[(c + 2 * kStep) & 3] >> 8) & 0xFF]} << 8) |
                           uint32_t{s[state[(c + 3 * kStep) & 3] & 0xFF]};
        store_be(block + 4 * c, v ^ rk[c]);
    }
}

bool valid_key_length(uint32_t n) { return n == 16 || n == 24 || n == 32; }

void expand_key(const uint8_t* key, uint32_t nk, uint32_t* w) {
    // Total schedule words: 44, 52 or 60 for 16-, 24- or 32-byte keys.
    const uint32_t total = 4 * (nk + 7);
    for (uint32_t i = 0; i < nk; ++i) w[i] = load_be(key + 4 * i);
    for (uint32_t i = nk; i < total; ++i) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            // Every nk-th word rotates left one byte (rotr by 24), substitutes, and XORs a round
            // constant. With nk = 4, word 4 uses rcon[0] and word 40 uses rcon[9].
            temp = sub_word(rotr32(temp, 24)) ^ kTables.rcon[i / nk - 1];
        } else if (nk > 6 && i % nk == 4) {
            // Only 256-bit keys (nk = 8) take this extra SubWord, at words 12, 20, 28 and so on.
            temp = sub_word(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
}

// Relies on the four mode constants being consecutive, from ECB = 1 to CFB = 4.
bool valid_mode(uint32_t mode) { return mode >= AES_MODE_ECB && mode <= AES_MODE_CFB; }
bool block_mode(uint32_t mode) { return mode == AES_MODE_ECB || mode == AES_MODE_CBC; }
bool valid_padding(uint32_t padding) { return padding == AES_PAD_NONE || padding == AES_PAD_PKCS7; }

void xor_block(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    for (int i = 0; i < kAesBlockSize; ++i) dst[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

// One block of the mode in the encrypting direction; in and out may be the same.
void encrypt_one(AesContext* ctx, const uint8_t* in, uint8_t* out) {
    // The block is built in a local buffer and copied out last, so out may be the same memory as
    // in.
    uint8_t block[16];
    switch (ctx->mode) {
    case AES_MODE_ECB:
        std::memcpy(block, in, 16);
        aes_encrypt_block(ctx, block);
        break;
    case AES_MODE_CBC:
        // CBC XORs the plaintext with the previous ciphertext block. The result becomes the
        // chaining value for the next call.
        xor_block(block, in, ctx->running_iv);
        aes_encrypt_block(ctx, block);
        std::memcpy(ctx->running_iv, block, 16);
        break;
    case AES_MODE_OFB:
        // OFB's keystream is repeated encryption of running_iv, independent of the data.
        aes_encrypt_block(ctx, ctx->running_iv);
        xor_block(block, in, ctx->running_iv);
        break;
    default:  // CFB
        // In CFB, the ciphertext block itself becomes the next running_iv.
        aes_encrypt_block(ctx, ctx->running_iv);
        xor_block(ctx->running_iv, ctx->running_iv, in);
        std::memcpy(block, ctx->running_iv, 16);
        break;
    }
    std::memcpy(out, block, 16);
}

// One block of the mode in the decrypting direction; in and out may be the same.
void decrypt_one(AesContext* ctx, const uint8_t* in, uint8_t* out) {
    uint8_t block[16];
    switch (ctx->mode) {
    case AES_MODE_ECB:
        std::memcpy(block, in, 16);
        aes_decrypt_block(ctx, block);
        break;
    case AES_MODE_CBC: {
        uint8_t cipher[16];
        // The ciphertext is saved because it is the chaining value for the next block.
        std::memcpy(cipher, in, 16);
        std::memcpy(block, in, 16);
        aes_decrypt_block(ctx, block);
        xor_block(block, block, ctx->running_iv);
        std::memcpy(ctx->running_iv, cipher, 16);
        break;
    }
    case AES_MODE_OFB:
        // OFB and CFB decrypt with the forward cipher, which is why aes_setkey_dec keeps the
        // forward schedule for them.
        aes_encrypt_block(ctx, ctx->running_iv);
        xor_block(block, in, ctx->running_iv);
        break;
    default: {  // CFB
        uint8_t cipher[16];
        std::memcpy(cipher, in, 16);
        aes_encrypt_block(ctx, ctx->running_iv);
        xor_block(block, cipher, ctx->running_iv);
        std::memcpy(ctx->running_iv, cipher, 16);
        break;
    }
    }
    std::memcpy(out, block, 16);
}

bool ranges_overlap(const uint8_t* a, uint64_t a_len, const uint8_t* b, uint64_t b_len) {
    // Empty ranges never overlap. Otherwise the two ranges are compared as half-open byte
    // intervals.
    if (a_len == 0 || b_len == 0) return false;
    const auto pa = reinterpret_cast<uintptr_t>(a);
    const auto pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + b_len && pb < pa + a_len;
}

// Shared body of the two update calls. The encrypting direction keeps at most
// 15 bytes held; the decrypting one always keeps the last 1 to 16 bytes, so
// that its final call sees the block that carries the padding.
int update(AesContext* ctx, const uint8_t* in, uint32_t in_length, uint8_t* out,
           uint32_t* written, bool encrypting) {
    // *written stays 0 on every early return.
    if (written) *written = 0;
    if (!valid_mode(ctx->mode)) return AES_ERR_MODE;
    // A null input is accepted only with zero length.
    if (in_length > 0 && !in) return AES_ERR_MODE;
    const uint64_t total = uint64_t{ctx->held_count} + in_length;
    const uint64_t keep_limit = encrypting ? 15 : 16;
    // Short input is only buffered. Example: encrypting with 5 held and 10 new bytes leaves 15
    // held and writes nothing.
    if (total <= keep_limit) {
        if (in_length > 0) std::memcpy(ctx->held + ctx->held_count, in, in_length);
        ctx->held_count = static_cast<uint32_t>(total);
        return AES_OK;
    }
    // Decryption writes one block fewer when the total is a multiple of 16. Example: 32 bytes with
    // none held gives (32 − 1) / 16 = 1 block out and 16 held.
    const uint64_t blocks = encrypting ? total / 16 : (total - 1) / 16;
    const uint64_t out_length = blocks * 16;
    // out is required only when blocks will be written. It must not overlap the input, and the
    // output length must fit the 32-bit count.
    if (!out || out_length > UINT32_MAX || ranges_overlap(in, in_length, out, out_length))
        return AES_ERR_MODE;

    auto process = encrypting ? encrypt_one : decrypt_one;
    const uint8_t* src = in;
    uint8_t* dst = out;
    uint64_t left = blocks;
    // Completes the held partial block first. Example: 5 held and 30 new when encrypting takes 11
    // bytes here, one more block from the input, and keeps 3.
    if (ctx->held_count > 0) {
        const uint32_t need = 16 - ctx->held_count;
        std::memcpy(ctx->held + ctx->held_count, src, need);
        src += need;
        process(ctx, ctx->held, dst);
        dst += 16;
        --left;
        ctx->held_count = 0;
    }
    for (; left > 0; --left) {
        process(ctx, src, dst);
        src += 16;
        dst += 16;
    }
    // What remains is 0 to 15 bytes when encrypting and 1 to 16 when decrypting.
    const auto rest = static_cast<uint32_t>(in + in_length - src);
    std::memcpy(ctx->held, src, rest);
    ctx->held_count = rest;
    if (written) *written = static_cast<uint32_t>(out_length);
    return AES_OK;
}

// OFB and CFB end with the held bytes XOR one more keystream block.
void finish_stream(AesContext* ctx, uint8_t* out, uint32_t* written, bool encrypting) {
    const uint32_t n = ctx->held_count;
    // At most 16 held bytes, so one keystream block always covers them. Nothing is produced when
    // none are held.
    if (n > 0) {
        aes_encrypt_block(ctx, ctx->running_iv);
        for (uint32_t i = 0; i < n; ++i) {
            const auto c = static_cast<uint8_t>(ctx->held[i] ^ ctx->running_iv[i]);
            out[i] = c;
            // CFB feedback is the ciphertext byte: the output when encrypting, the held input when
            // decrypting.
            if (ctx->mode == AES_MODE_CFB) ctx->running_iv[i] = encrypting ? c : ctx->held[i];
        }
    }
    ctx->held_count = 0;
    if (written) *written = n;
}

}  // namespace

// A null context is ignored. The chaining state starts as a copy of the stored IV.
void aes_cipher_init(uint32_t mode, uint32_t padding, const uint8_t* iv, AesContext* ctx) {
    if (!ctx) return;
    ctx->mode = mode;
    ctx->padding = padding;
    if (iv) {
        std::memcpy(ctx->iv, iv, 16);
    } else {
        std::memset(ctx->iv, 0, 16);
    }
    std::memcpy(ctx->running_iv, ctx->iv, 16);
    ctx->held_count = 0;
}

int aes_setkey_enc(const uint8_t* key, uint32_t key_length, AesContext* ctx) {
    // Rejects a null key or context, and any length other than 16, 24 or 32.
    if (!ctx || !key || !valid_key_length(key_length)) return AES_ERR_KEY_LENGTH;
    ctx->nk = key_length / 4;
    expand_key(key, ctx->nk, ctx->round_keys);
    return AES_OK;
}

int aes_setkey_dec(const uint8_t* key, uint32_t key_length, AesContext* ctx) {
    if (!ctx || !key || !valid_key_length(key_length)) return AES_ERR_KEY_LENGTH;
    ctx->nk = key_length / 4;
    uint32_t enc[60];
    expand_key(key, ctx->nk, enc);
    // Reads ctx->mode, so aes_cipher_init must run before this call.
    if (ctx->mode == AES_MODE_OFB || ctx->mode == AES_MODE_CFB) {
        // These modes decipher with the forward cipher: keep its schedule.
        std::memcpy(ctx->round_keys, enc, sizeof(enc));
        return AES_OK;
    }
    // Equivalent inverse cipher: rounds in reverse order, InvMixColumns applied
    // to every round key but the first and the last.
    const uint32_t rounds = ctx->nk + 6;
    // Round r of the inverse cipher uses encryption round key rounds − r.
    for (uint32_t r = 0; r <= rounds; ++r) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t w = enc[4 * (rounds - r) + c];
            ctx->round_keys[4 * r + c] = (r == 0 || r == rounds) ? w : inv_mix_column(w);
        }
    }
    return AES_OK;
}

void aes_encrypt_block(const AesContext* ctx, uint8_t* block) {
    cipher_block<1>(ctx, block, kTables.te, kTables.sbox);
}

void aes_decrypt_block(const AesContext* ctx, uint8_t* block) {
    cipher_block<3>(ctx, block, kTables.td, kTables.inv_sbox);
}

int aes_encrypt_reset(AesContext* ctx) {
    if (!ctx) return AES_ERR_MODE;
    ctx->held_count = 0;
    // ECB has no chaining state to restore.
    if (ctx->mode != AES_MODE_ECB) std::memcpy(ctx->running_iv, ctx->iv, 16);
    return AES_OK;
}

// Decryption needs the same reset: clear held bytes and restore the IV.
int aes_decrypt_reset(AesContext* ctx) { return aes_encrypt_reset(ctx); }

int aes_encrypt_update(AesContext* ctx, const uint8_t* in, uint32_t in_length, uint8_t* out,
                       uint32_t* written) {
    if (!ctx) return AES_ERR_MODE;
    return update(ctx, in, in_length, out, written, true);
}

int aes_decrypt_update(AesContext* ctx, const uint8_t* in, uint32_t in_length, uint8_t* out,
                       uint32_t* written) {
    if (!ctx) return AES_ERR_MODE;
    return update(ctx, in, in_length, out, written, false);
}

int aes_encrypt_final(AesContext* ctx, uint8_t* out, uint32_t* written) {
    if (written) *written = 0;
    if (!ctx || !out || !valid_mode(ctx->mode)) return AES_ERR_MODE;
    // OFB and CFB ignore the padding setting and flush the held bytes as a short tail.
    if (!block_mode(ctx->mode)) {
        finish_stream(ctx, out, written, true);
        return AES_OK;
    }
    if (!valid_padding(ctx->padding)) return AES_ERR_MODE;
    if (ctx->padding == AES_PAD_NONE) {
        // Unpadded encryption succeeds only when the input was a multiple of 16 bytes.
        return ctx->held_count == 0 ? AES_OK : AES_ERR_UNPADDED_TAIL;
    }
    // The pad value is 1 to 16, since at most 15 bytes are held. Example: 13 held gives three
    // bytes of 3; 0 held gives a whole block of 16s.
    const auto pad = static_cast<uint8_t>(16 - ctx->held_count);
    std::memset(ctx->held + ctx->held_count, pad, pad);
    encrypt_one(ctx, ctx->held, out);
    ctx->held_count = 0;
    if (written) *written = 16;
    return AES_OK;
}

int aes_decrypt_final(AesContext* ctx, uint8_t* out, uint32_t* written) {
    if (written) *written = 0;
    if (!ctx || !out || !valid_mode(ctx->mode)) return AES_ERR_MODE;
    if (!block_mode(ctx->mode)) {
        finish_stream(ctx, out, written, false);
        return AES_OK;
    }
    if (!valid_padding(ctx->padding)) return AES_ERR_MODE;
    // Nothing held means no ciphertext arrived since the reset, so the message finishes empty.
    if (ctx->held_count == 0) return AES_OK;
    // Any count from 1 to 15 means the ciphertext length was not a multiple of 16.
    if (ctx->held_count != 16) return AES_ERR_PARTIAL_BLOCK;
    uint8_t plain[16];
    decrypt_one(ctx, ctx->held, plain);
    ctx->held_count = 0;
    uint32_t n = 16;
    if (ctx->padding == AES_PAD_PKCS7) {
        const uint8_t p = plain[15];
        // The last byte gives the pad length, and every pad byte must equal it. Example: p = 3
        // requires plain[13..15] all 3, leaving 13 bytes.
        if (p < 1 || p > 16) return AES_ERR_PADDING;
        for (int i = 16 - p; i < 16; ++i) {
            if (plain[i] != p) return AES_ERR_PADDING;
        }
        n = 16u - p;
    }
    // With AES_PAD_NONE all 16 deciphered bytes are kept.
    std::memcpy(out, plain, n);
    if (written) *written = n;
    return AES_OK;
}
