// Building media items from file paths: the one procedure the open panel, the
// render view's drop and the conversion panel's chooser share.
#pragma once

#include "app/media/common_media.h"

#include <QStringList>

#include <cstdint>
#include <vector>

// The item for one file, or none when the file is neither a video nor a
// picture by its name. Reads the file's camera type, and for a video its
// duration and the natural size of its first video track.
CommonMediaRef media_item_from_file(const QString& path);

// Items for the paths in order, skipping files of neither kind.
std::vector<CommonMediaRef> media_items_from_files(const QStringList& paths);

// File size in whole megabytes: the byte count as a single-precision float,
// divided by 1000 and again by 1000, truncated toward zero.
uint64_t megabytes_of(uint64_t bytes);

// An item's camera type from the calibration probe's result: 1, 2 and 512 as
// they are, anything else (other types, failure codes) 0.
unsigned camera_type_from_probe(int result);
