// Calibration blocks for the tests, made with OpenSSL's AES so that they do
// not depend on the cipher under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calibration/calib_record.h"

namespace calib_test {

inline constexpr char kTestKey[] = "TEST-KEY-0123456";
inline constexpr char kOtherKey[] = "OTHER-KEY-987654";

struct Item {
    uint16_t type;
    std::vector<uint8_t> payload;
};

// A record: tag, total length, item count, used length, then the items.
// total_length 0 means the record's real size.
std::vector<uint8_t> make_record(const std::vector<Item>& items, uint32_t total_length = 0);

// A camera-type item and the lens items.
Item camera_type_item(int32_t type);
Item name_item(const std::string& name);
Item single_lens_item(float cx, float cy, float radius);
Item dual_lens_item(int32_t lens_model, float fov, int32_t seam_count);

// A two-lens camera's record: its name, the camera type and a lens item of
// model 1302.
std::vector<uint8_t> dual_camera_record(const std::string& name, int32_t camera_type, float fov,
                                        int32_t seam_count);

// AES-128-ECB/PKCS#7 of the record without its tag, with OpenSSL.
std::vector<uint8_t> encipher(const std::vector<uint8_t>& record, const std::string& key);

// The block as cameras write it: tag, 4 bytes, Base64 text, NUL.
std::vector<uint8_t> make_block(const std::vector<uint8_t>& record, const std::string& key = kTestKey);

std::vector<uint8_t> bytes_of(const std::string& text);

// A GoogleTest parameter name from a case description.
std::string case_name(const std::string& description);
void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes);

}  // namespace calib_test
