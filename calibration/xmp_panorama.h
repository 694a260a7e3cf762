// The panorama test on a JPEG's XMP packet: does the photo carry the
// panorama-viewer flag and the name of our own stitching software?
#pragma once

// The stitching-software name that the photo converter writes into the
// panorama XMP of its pictures and that xmp_is_maker_panorama looks for.
inline constexpr char kStitchingSoftwareName[] = "panoview-stitcher";
inline constexpr int kStitchingSoftwareNameSize = 17;
static_assert(sizeof(kStitchingSoftwareName) == kStitchingSoftwareNameSize + 1);

// 1 when the first non-Exif APP1 segment has GPano:UsePanoramaViewer set to
// "true" (element or attribute form, any case) and holds the stitching-software
// name; else 0.
int xmp_is_maker_panorama(const char* path);
