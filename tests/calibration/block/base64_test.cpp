// Base64 against the RFC 4648 vectors, OpenSSL's encoder, and the decoder's
// rules for where a text ends.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "calibration/base64.h"

namespace {

// Sizes the buffer with base64_encode_len, whose count includes the terminating zero, and
// base64_encode returns that same count: for "abc", 5 is four characters plus the zero. So n - 1
// is the text length.
std::string encode(const std::string& data) {
    std::string out(static_cast<size_t>(base64_encode_len(static_cast<int>(data.size()))), '?');
    const int n = base64_encode(out.data(), reinterpret_cast<const uint8_t*>(data.data()),
                                static_cast<int>(data.size()));
    // The buffer is filled with '?', so a zero in the last written byte can only have come from
    // the encoder.
    EXPECT_EQ(out[static_cast<size_t>(n - 1)], '\0');
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// Decodes with the whole text available; returns the bytes and checks the
// terminating zero.
std::string decode(const std::string& text, int available = -1) {
    // A negative count means the whole text is available, so the default decodes every byte of the
    // string.
    if (available < 0) available = static_cast<int>(text.size());
    std::string out(static_cast<size_t>(base64_decode_len(text.data(), available)), '?');
    const int n = base64_decode(reinterpret_cast<uint8_t*>(out.data()), text.data(), available);
    // Unlike the encoder, the decoder returns the number of bytes decoded without the zero, so n
    // must stay below the buffer size for the zero to fit.
    EXPECT_LT(n, static_cast<int>(out.size()));
    EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
    out.resize(static_cast<size_t>(n));
    return out;
}

struct Rfc4648Case {
    std::string data;
    std::string text;
};

class Rfc4648 : public ::testing::TestWithParam<Rfc4648Case> {};

TEST_P(Rfc4648, EncodesAndDecodes) {
    EXPECT_EQ(encode(GetParam().data), GetParam().text);
    EXPECT_EQ(decode(GetParam().text), GetParam().data);
}

// The vectors cover each tail: one leftover byte gives two '=', two give one, and whole groups of
// three give none.
INSTANTIATE_TEST_SUITE_P(Section10, Rfc4648,
                         ::testing::Values(Rfc4648Case{"", ""}, Rfc4648Case{"f", "Zg=="},
                                           Rfc4648Case{"fo", "Zm8="}, Rfc4648Case{"foo", "Zm9v"},
                                           Rfc4648Case{"foob", "Zm9vYg=="},
                                           Rfc4648Case{"fooba", "Zm9vYmE="},
                                           Rfc4648Case{"foobar", "Zm9vYmFy"}));

TEST(Base64, DecodeLengthsAndReturnValues) {
    // ((n + 3) / 4) * 3 + 1: room for the decoded bytes and the zero.
    EXPECT_EQ(base64_decode_len("YWJj", 4), 4);
    // Five characters give ((5 + 3) / 4) * 3 + 1 = 7.
    EXPECT_EQ(base64_decode_len("YWJjZ", 5), 7);
    // The length counts only up to the '=', where the text ends: four characters give 4, not the
    // 10 that nine would give.
    EXPECT_EQ(base64_decode_len("YWJj=YWJj", 9), 4);
    // Empty, negative and null input all leave room for just the zero.
    EXPECT_EQ(base64_decode_len("", 0), 1);
    EXPECT_EQ(base64_decode_len("YWJj", -3), 1);
    EXPECT_EQ(base64_decode_len(nullptr, 10), 1);
    EXPECT_EQ(base64_encode_len(3), 5);
    EXPECT_EQ(base64_encode_len(0), 1);

    char out[8];
    EXPECT_EQ(base64_encode(out, reinterpret_cast<const uint8_t*>("abc"), 3), 5);
    EXPECT_STREQ(out, "YWJj");
    // Overwriting the first byte lets the next check prove that encoding nothing still writes the
    // zero.
    out[0] = 'x';
    EXPECT_EQ(base64_encode(out, nullptr, 0), 1);
    EXPECT_EQ(out[0], '\0');
}

// The last case has a zero byte inside the text: decoding stops after "YW" and yields "a".
TEST(Base64, TheTextEndsAtTheFirstByteOutsideTheAlphabet) {
    struct Case {
        std::string text;
        int available;
        std::string want;
    };
    const Case cases[] = {
        {"YWJj", 4, "abc"},            // four characters: 3 bytes
        {"YWJ", 3, "ab"},              // three: 2
        {"YW", 2, "a"},                // two: 1
        {"Y", 1, ""},                  // one: nothing
        {"YWJj=YWJj", 9, "abc"},       // "=" after four characters ends the text
        {"YWJj\nYWJj", 9, "abc"},      // so does any byte outside the alphabet
        {"YWJjYWJj", 4, "abc"},        // and the end of the bytes available
        {"!YWJj", 5, ""},              // an invalid first byte: empty text
        {std::string("YW\0Jj", 5), 5, "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.text, c.available), c.want) << c.text;
    }
}

TEST(Base64, MatchesOpenSslOnRandomData) {
    // A fixed seed makes every run use the same 200 inputs of 0 to 99 bytes.
    std::mt19937 rng(4648);
    for (int trial = 0; trial < 200; ++trial) {
        std::string data(rng() % 100, '\0');
        for (auto& c : data) c = static_cast<char>(rng());
        // EVP_EncodeBlock writes four characters per three bytes plus a NUL and returns the length
        // without the NUL, so n is compared directly with encode's result.
        std::vector<unsigned char> theirs(4 * ((data.size() + 2) / 3) + 1);
        const int n = EVP_EncodeBlock(theirs.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                      static_cast<int>(data.size()));
        const std::string expected(theirs.begin(), theirs.begin() + n);
        ASSERT_EQ(encode(data), expected);
        ASSERT_EQ(decode(expected), data);
    }
}

}  // namespace
