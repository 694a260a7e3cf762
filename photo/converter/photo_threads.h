// How many threads a photo conversion uses: as many as the process may use
// (its affinity mask, so that a conversion confined to one core stays on
// it), at most 16.
#pragma once

int photo_threads();
