// The calibration key setting: the 16 ASCII characters the camera enciphers its
// calibration with. There is no built-in value. The first one found wins:
//   1. a key given to calib_set_key();
//   2. the environment variable PANOVIEW_CALIB_KEY;
//   3. the file $XDG_CONFIG_HOME/panoview/calibration.key (~/.config when
//      XDG_CONFIG_HOME is not set), one trailing newline allowed.
// The key is never logged or shown. All calls are thread-safe.
#pragma once

#include <cstdint>

inline constexpr int kCalibKeySize = 16;
inline constexpr char kCalibKeyEnvironment[] = "PANOVIEW_CALIB_KEY";

// Sets the key: exactly 16 printable ASCII characters, else refused with -1
// and the setting left as it was. A null key clears the setting, so that the
// environment and the key file are consulted again. Returns 0 when accepted.
int calib_set_key(const char* key);

// Looks the key up (setting, environment, file) and copies it into key.
// Returns false when no valid key is configured; the first such call of the
// process writes one line to standard error saying so.
bool calib_get_key(uint8_t key[kCalibKeySize]);
