// The sample table box 'stbl' of a track: 'stts', 'stsd', 'stsz', 'stsc',
// 'stss' (video) and 'stco' or 'co64'.
#pragma once

#include "media/mp4/boxes/movie_layout.h"

void put_sample_tables(BoxOut& out, const TrackLayout& track, const MovieLayout& movie, TableFeed& feed);
