/*
 * Builds the camera's matrices as plain float arrays in column-major order. field_of_view and
 * aspect_for_model feed perspective_matrix, and model_view_projection multiplies that by a z
 * translation and, except for the layer model, by the pitch and yaw rotations. viewport_for_model
 * decides where the frame lands in the window.
 */
#include "app/render/projection.h"

#include <cmath>
#include <numbers>

namespace {

constexpr float kDegreesToRadians = float(std::numbers::pi / 180.0);
constexpr double kPlanetFov = 120.0 * std::numbers::pi / 180.0;   // 2.0943952
constexpr double kDefaultFov = 82.0 * std::numbers::pi / 180.0;   // 1.4311700

Mat4 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Mat4 translation_z(float z) {
    Mat4 m = identity();
    m[14] = z;
    return m;
}

// Right-handed rotation about x by an angle given as sine and cosine.
Mat4 rotation_x(float s, float c) { return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1}; }

// Right-handed rotation about y.
Mat4 rotation_y(float s, float c) { return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1}; }

}  // namespace

Mat4 mat4_multiply(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            // r = a * b: element (row, col) is the dot product of a's row and b's column, both
            // read with column-major indices.
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = sum;
        }
    return r;
}

std::array<float, 4> mat4_apply(const Mat4& m, float x, float y, float z) {
    std::array<float, 4> r{};
    for (int row = 0; row < 4; ++row) r[row] = m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row];
    return r;
}

float aspect_for_model(int64_t mode, double width, double height) {
    double aspect;
    if (mode == kModeHalfSphereBottom)
        aspect = width / (2.0 * height);
    else if (mode == kModeLayer)
        aspect = -width / height;
    else
        aspect = width / height;
    const float stored = float(aspect);
    // Zero comes from a zero width; the float is tested, so a tiny double that rounds to 0 in
    // float also gives 4/3.
    return stored == 0.0f ? 4.0f / 3.0f : stored;
}

float field_of_view(int64_t mode, float scaleValue) {
    const float base = float(mode == kModePlanet ? kPlanetFov : kDefaultFov);
    return base / scaleValue;
}

Mat4 perspective_matrix(float t, float aspect) {
    const float f = 1.0f / t;
    return {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, -1.002002f, -1, 0, 0, -0.2002002f, 0};
}

Mat4 model_view_projection(int64_t mode, const CameraPose& pose, float aspect) {
    const float t = std::tan(field_of_view(mode, pose.scaleValue) * 0.5f);
    const Mat4 pt = mat4_multiply(perspective_matrix(t, aspect), translation_z(pose.cameraZ));
    if (mode == kModeLayer) return pt;
    const float pitch = pose.pitchDegrees * kDegreesToRadians;
    const float yaw = pose.yawDegrees * kDegreesToRadians;
    const Mat4 rx = rotation_x(std::sin(pitch), std::cos(pitch));
    const Mat4 ry = rotation_y(std::sin(yaw), std::cos(yaw));
    // Ry acts on the vertex first, then Rx, then the camera shift and the projection.
    return mat4_multiply(pt, mat4_multiply(rx, ry));
}

Viewport viewport_for_model(int64_t mode, int width, int height, bool upsideDown) {
    // Example: a 400-pixel-high view gets an 800-pixel viewport at y = -400, which spans -400 to
    // 400, so its upper half fills the window; upside down it starts at 0 instead.
    if (mode == kModeHalfSphereBottom) return {0, upsideDown ? 0 : -height, width, 2 * height};
    return {0, 0, width, height};
}
