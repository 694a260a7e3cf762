// Checks of unused library options (see option_checks.h).
#include "engine/options/option_checks.h"

#include <cstring>

#include "engine/options/ffmpeg_opt.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

// Walks every entry of b, since an empty key with AV_DICT_IGNORE_SUFFIX matches all keys, and
// deletes the same key from a by setting a null value; the match must be exact in case.
void remove_avoptions(AVDictionary** a, AVDictionary* b) {
    const AVDictionaryEntry* t = nullptr;
    while ((t = av_dict_get(b, "", t, AV_DICT_IGNORE_SUFFIX)))
        av_dict_set(a, t->key, nullptr, AV_DICT_MATCH_CASE);
}

// Reports only the first leftover entry and returns nothing, so the caller goes on whatever is
// left.
void assert_avoptions(AVDictionary* m) {
    const AVDictionaryEntry* t = av_dict_get(m, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (t) av_log(nullptr, AV_LOG_FATAL, "Option %s not found.\n", t->key);
}

int check_unused_codec_options(AVDictionary* group_codec_opts, AVDictionary* used, bool output,
                               int file_index, const char* filename) {
    // Specifiers are cut so that a key such as "b:v" becomes "b" and can match the plain names in
    // used; every key some stream took is then deleted.
    AVDictionary* unused = strip_specifiers(group_codec_opts);
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(used, "", e, AV_DICT_IGNORE_SUFFIX)))
        av_dict_set(&unused, e->key, nullptr, 0);

    const AVClass* cc = avcodec_get_class();
    const AVClass* fc = avformat_get_class();
    const int needed = output ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    int ret = 0;
    e = nullptr;
    while ((e = av_dict_get(unused, "", e, AV_DICT_IGNORE_SUFFIX))) {
        // Both lookups search child classes on a fake object, so private codec and format options
        // are found without a real context.
        const AVOption* option = av_opt_find(&cc, e->key, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
        const AVOption* foption = av_opt_find(&fc, e->key, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
        // Keys no codec option knows, or that a format option also claims, are passed over.
        if (!option || foption) continue;
        if (!(option->flags & needed)) {
            av_log(nullptr, AV_LOG_ERROR,
                   "Codec AVOption %s (%s) specified for %s file #%d (%s) is not a%s option.\n",
                   e->key, option->help ? option->help : "", output ? "output" : "input",
                   file_index, filename, output ? "n encoding" : " decoding");
            // The first option of the wrong direction ends the check with -1; later keys are not
            // examined.
            ret = -1;
            break;
        }
        if (output && !strcmp(e->key, "gop_timecode")) continue;
        av_log(nullptr, AV_LOG_WARNING,
               "Codec AVOption %s (%s) specified for %s file #%d (%s) has not been used for any "
               "stream. The most likely reason is either wrong type (e.g. a video option with no "
               "video streams) or that it is a private option of some %s which was not actually "
               "used for any stream.\n",
               e->key, option->help ? option->help : "", output ? "output" : "input", file_index,
               filename, output ? "encoder" : "decoder");
    }
    // The loop is left by a break or by running out, so the stripped copy is freed on both the
    // error and the success path.
    av_dict_free(&unused);
    return ret;
}
