// The offsets of a fragmented MP4 file, kept pointing at their bytes when
// the movie-box editor moves boxes (the movie box grows in front of the
// fragments).
//
// Besides the chunk offsets of samples in the movie box's own tables (moved
// by the editor itself), a fragmented file holds offsets in its top-level
// fragment boxes:
//  - 'moof/traf/tfhd' base data offsets: file positions, rewritten;
//  - 'moof/traf/trun' data offsets: relative to the fragment's base (the
//    'moof', the base data offset, or the end of the previous track
//    fragment's data); the sample data they reach must lie in a media data
//    box and move with that base;
//  - 'sidx' references: relative to the first byte after the 'sidx'; the
//    ranges they cover must move with it;
//  - 'mfra/tfra' entries: file positions of 'moof' boxes, rewritten;
//    'mfra/mfro' counts back from the end of the file, so an 'mfra' that
//    ends the file must go on ending it.
// Every fragment box is read in full and checked before anything is
// written. A box the code does not know inside a fragment or the fragment
// index, or an unknown top-level box that would move, makes the file
// refused: it might hold offsets that nobody would move.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/mp4/mp4_box_moves.h"
#include "engine/mp4_box_edit.h"

namespace mp4edit {

// Largest 'moof', 'sidx' or 'mfra' box read.
inline constexpr uint64_t kMp4MaxFragmentBoxSize = 64ull << 20;

// True for the top-level boxes whose offsets `FragmentOffsets` moves.
bool is_fragment_offsets_box(FourCC type);

// True when a file with this movie box and these top-level box types is a
// fragmented file: its movie extends into fragments ('mvex') or it holds
// fragments or a fragment index.
bool is_fragmented_file(const Mp4Box& moov, std::span<const FourCC> top_level_types);

class FragmentOffsets {
public:
    // `moves` (top-level boxes in file order, with their old and new places)
    // must outlive this object. `moov` is the movie box as it will be written.
    FragmentOffsets(const Mp4Box& moov, std::span<const BoxMove> moves, uint64_t source_size);

    // Checks the order of the written file: every kept box that moves is a
    // box whose offsets are known, and an 'mfra' that ends the source still
    // ends the written file.
    bool check_layout(std::string* error) const;

    // Checks one 'moof', 'sidx' or 'mfra' box (`payload` read from the
    // source, header excluded) and rewrites in place the file positions it
    // holds. False with a message when something in it is not understood or
    // would no longer point at its bytes; the payload is then unspecified.
    bool move_box(const BoxMove& box, std::span<uint8_t> payload, std::string* error) const;

private:
    bool move_moof(const BoxMove& box, std::span<uint8_t> payload, std::string* error) const;
    bool move_sidx(const BoxMove& box, std::span<const uint8_t> payload, std::string* error) const;
    bool move_mfra(std::span<uint8_t> payload, std::string* error) const;
    bool default_sample_size(uint32_t track_id, uint32_t* size) const;
    // The kept media data box whose payload holds the source bytes
    // [begin, begin + length), or null.
    const BoxMove* media_data_holding(uint64_t begin, uint64_t length) const;

    PositionMap map_;
    std::span<const BoxMove> moves_;
    std::span<const BoxMove> source_boxes_;   // sorted by old offset
    uint64_t source_size_;
    std::vector<std::pair<uint32_t, uint32_t>> trex_sizes_;   // track ID, default sample size
};

}  // namespace mp4edit
