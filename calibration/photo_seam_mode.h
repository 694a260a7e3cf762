// The seam mode of a two-lens camera photo, as the photo decoding service
// finds it: the photo is decoded and the seam test (seam_test.h) runs on it.
//
// That service belongs to the photo converter, which sits above this library;
// it registers itself here. Until it does, every photo gets the standard seam
// (1), the answer the service gives on every failure.
#pragma once

using PhotoSeamModeService = int (*)(const char* path);

// Registers the service (null restores the stand-in). Thread-safe.
void photo_seam_mode_register(PhotoSeamModeService service);

// 0 or 1: the registered service's answer for the photo at path, else 1.
int photo_seam_mode(const char* path);
