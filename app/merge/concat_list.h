// The merge list: the text file the engine's concat reader takes, one line
// "file '<absolute path>'" per clip, in merge order.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

// True when the path holds a character below 0x20 or DEL: a line feed or
// carriage return would end the list's line and start a directive of its
// own, so such clips are refused.
bool has_control_characters(const QString& path);

// One line per path, "file '" + path + "'\n", each single quote of a path
// written as '\'' (close the quoted text, an escaped quote, open again).
// Paths with control characters must be refused before.
QString concat_list_text(const QStringList& paths);

// Writes the list of the clips' local paths to `listPath` (UTF-8) in one
// step: an earlier file of that name is replaced only by a complete new
// one. False when a clip is not a local file, a path holds control
// characters, or the file cannot be written.
bool write_concat_list(const QString& listPath, const std::vector<QUrl>& clips);
