// AES block cipher (128, 192 and 256-bit keys) with a streaming interface over
// four modes of operation and optional PKCS#7 padding.
//
// Life cycle of a message: aes_cipher_init, aes_setkey_enc or aes_setkey_dec,
// aes_*_reset, any number of aes_*_update calls, one aes_*_final. Reset again
// before the next message with the same key. The context is caller-owned and
// nothing is allocated inside.
#pragma once

#include <cstdint>

// Modes of operation.
inline constexpr uint32_t AES_MODE_ECB = 1;
inline constexpr uint32_t AES_MODE_CBC = 2;
inline constexpr uint32_t AES_MODE_OFB = 3;
inline constexpr uint32_t AES_MODE_CFB = 4;   // 128-bit feedback

// Padding (ECB and CBC only; OFB and CFB never pad).
inline constexpr uint32_t AES_PAD_NONE = 1;
inline constexpr uint32_t AES_PAD_PKCS7 = 2;

// Result codes.
inline constexpr int AES_OK = 0;
inline constexpr int AES_ERR_MODE = 0x1001;            // bad mode or padding, or output over input
inline constexpr int AES_ERR_KEY_LENGTH = 0x1002;      // key not 16, 24 or 32 bytes
inline constexpr int AES_ERR_PADDING = 0x1003;         // invalid PKCS#7 padding
inline constexpr int AES_ERR_UNPADDED_TAIL = 0x1004;   // unpadded encryption with bytes held
inline constexpr int AES_ERR_PARTIAL_BLOCK = 0x1005;   // decryption ends inside a block

inline constexpr int kAesBlockSize = 16;

struct AesContext {
    uint32_t mode;
    uint32_t padding;
    uint8_t iv[16];
    uint8_t running_iv[16];     // CBC chaining value, OFB/CFB keystream state
    uint8_t held[16];           // input kept back between update calls
    uint32_t held_count;
    uint32_t nk;                // key words: 4, 6 or 8 (Nk + 6 rounds)
    uint32_t round_keys[60];    // encryption schedule, or equivalent inverse cipher schedule
};

// Stores mode, padding and IV (all zero when iv is null). Validates nothing.
void aes_cipher_init(uint32_t mode, uint32_t padding, const uint8_t* iv, AesContext* ctx);

int aes_setkey_enc(const uint8_t* key, uint32_t key_length, AesContext* ctx);
int aes_setkey_dec(const uint8_t* key, uint32_t key_length, AesContext* ctx);

// One 16-byte block in place.
void aes_encrypt_block(const AesContext* ctx, uint8_t* block);
void aes_decrypt_block(const AesContext* ctx, uint8_t* block);

int aes_encrypt_reset(AesContext* ctx);
int aes_decrypt_reset(AesContext* ctx);

// Process input, writing whole blocks to out and holding the rest. out must
// have room for in_length + 16 bytes and must not overlap the input; the
// number of bytes written is stored in *written.
int aes_encrypt_update(AesContext* ctx, const uint8_t* in, uint32_t in_length,
                       uint8_t* out, uint32_t* written);
int aes_decrypt_update(AesContext* ctx, const uint8_t* in, uint32_t in_length,
                       uint8_t* out, uint32_t* written);

// Finish the message from the held bytes; out needs room for 16 bytes.
int aes_encrypt_final(AesContext* ctx, uint8_t* out, uint32_t* written);
int aes_decrypt_final(AesContext* ctx, uint8_t* out, uint32_t* written);
