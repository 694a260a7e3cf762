// The movie's user data ('udta' directly in 'moov'): the texts of its
// 'titl', 'auth', 'cprt' and 'dscp' children.
#include <new>

#include "media/mp4/reader/box_parser.h"

int32_t Demuxer_ParseUserData(Mp4Demuxer& d, BoxReader& r, int64_t start, int64_t size)
{
    for (int64_t p = start + 8; start + size - p >= 8;) {
        uint32_t child = 0, type = 0;
        int32_t res = r.seek(p);
        if (res == MEDIA_OK) res = r.u32(child);
        if (res == MEDIA_OK) res = r.u32(type);
        if (res != MEDIA_OK) return media_result_is_fatal(res) ? res : MEDIA_OK;
        if (child < 8 || child > start + size - p) break;
        bool text = type == fourcc("titl") || type == fourcc("auth") || type == fourcc("cprt") ||
                    type == fourcc("dscp");
        // A text child holds version and flags, a language and the text:
        // fewer than 14 bytes hold no text.
        if (text && child >= 14) {
            uint16_t language = 0;
            UserText u{type, 0, {}};
            res = r.skip(4);
            if (res == MEDIA_OK) res = r.u16(language);
            if (res == MEDIA_OK) res = r.fits(child - 14);
            if (res == MEDIA_OK) {
                u.language = language;
                try {
                    u.text.resize(child - 14);
                } catch (const std::bad_alloc&) {
                    return MEDIA_ERR_NO_MEMORY;
                }
                res = r.read(u.text.data(), child - 14);
            }
            if (media_result_is_fatal(res)) return res;
            if (res == MEDIA_OK) d.user_texts.push_back(std::move(u));
        }
        p += child;
    }
    return MEDIA_OK;
}
