// Output files named after the current second (recordings, merged clips):
// a second output started within the same second must not replace the first.
#pragma once

#include <QString>

// Creates "<stem>.<extension>" in `folder`, or "<stem>_1.<extension>",
// "<stem>_2.<extension>", ... when the name is taken, as an empty file that
// the writer then fills, and returns its path. Creating the file claims the
// name, so two outputs can never end up with the same one. Empty when the
// folder takes no file.
QString reserve_output_file(const QString& folder, const QString& stem, const QString& extension);
