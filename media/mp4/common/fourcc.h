// Four-character codes (box types, handler types, codec codes, brands) held
// as 32-bit integers whose most significant byte is the first character:
// 'vide' is 0x76696465.
#pragma once

#include <cstdint>

constexpr uint32_t fourcc(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Handler types of a track.
inline constexpr uint32_t kHandlerVideo = fourcc("vide");
inline constexpr uint32_t kHandlerSound = fourcc("soun");
inline constexpr uint32_t kHandlerText = fourcc("text");
inline constexpr uint32_t kHandlerOther = 1;  // any other handler: the track is dropped
inline constexpr uint32_t kHandlerNone = 0;   // none known yet, or a disabled track

// Codec codes that the reader sets and the writer takes.
inline constexpr uint32_t kCodecH264 = fourcc("264 ");
inline constexpr uint32_t kCodecHevc = fourcc("hevc");
inline constexpr uint32_t kCodecH263 = fourcc("263 ");
inline constexpr uint32_t kCodecMjpeg = fourcc("mjpg");
inline constexpr uint32_t kCodecMpeg4Visual = fourcc("m4vs");
inline constexpr uint32_t kCodecAac = fourcc("aac ");
inline constexpr uint32_t kCodecMp3 = fourcc("mp3 ");
inline constexpr uint32_t kCodecMp2 = fourcc("mp2 ");
inline constexpr uint32_t kCodecAc3 = fourcc("ac3 ");
inline constexpr uint32_t kCodecAlac = fourcc("alac");
inline constexpr uint32_t kCodecEvrc = fourcc("evrc");
inline constexpr uint32_t kCodecAmrNarrow = fourcc("amrn");
inline constexpr uint32_t kCodecAmrWide = fourcc("amrw");
inline constexpr uint32_t kCodecPcmLittle = fourcc("sowt");
inline constexpr uint32_t kCodecQcelp = fourcc("qcp ");
inline constexpr uint32_t kCodecBsac = fourcc("bsac");
inline constexpr uint32_t kCodecVorbis = fourcc("ogg ");
inline constexpr uint32_t kCodecPcm = fourcc("pcm ");

// Protection schemes.
inline constexpr uint32_t kSchemeCenc = fourcc("cenc");
inline constexpr uint32_t kSchemePiff = fourcc("psi ");
inline constexpr uint32_t kSchemeNone = fourcc("raw ");

// The QuickTime major brand.
inline constexpr uint32_t kBrandQuickTime = fourcc("qt  ");
