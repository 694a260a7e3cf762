// The output file name of a conversion: the source name with every "."
// replaced by "_QRVEX_<n>." and a "mov" extension turned into "mp4", with
// the smallest n from 0 on whose name is free in the output folder.
#pragma once

#include <QString>

namespace app {

// The candidate for counter n (no look at the folder).
QString output_name_candidate(const QString& sourceName, int n);

// The first candidate that names no existing file in `folder`.
QString free_output_name(const QString& folder, const QString& sourceName);

}  // namespace app
