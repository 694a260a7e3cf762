// The camera of the render view: aspect ratio per model, field of view,
// viewport and the model-view-projection matrix P * T * Rx * Ry.
#pragma once

#include <array>
#include <cstdint>

// Projection modes: the render view's model indices.
inline constexpr int64_t kModeFlat = 0;
inline constexpr int64_t kModeHalfSphere = 1;
inline constexpr int64_t kModeHalfSphereBottom = 2;   // double-height viewport
inline constexpr int64_t kModeLayer = 3;              // drawn with projection only
inline constexpr int64_t kModeSphere = 4;
inline constexpr int64_t kModeSphereClose = 5;
inline constexpr int64_t kModePlanet = 6;
inline constexpr int64_t kModeCount = 7;

// 4 x 4 float matrix, column-major (element [column * 4 + row]).
using Mat4 = std::array<float, 16>;

Mat4 mat4_multiply(const Mat4& a, const Mat4& b);
// Transforms (x, y, z, 1); returns the four clip coordinates.
std::array<float, 4> mat4_apply(const Mat4& m, float x, float y, float z);

// width / height; width / (2 height) for the bottom half sphere (drawn twice
// as high); -width / height for the layer (a mirror of x); computed in double
// precision, and 4/3 when the result is exactly 0.
float aspect_for_model(int64_t mode, double width, double height);

// Base field of view divided by the zoom, in radians: 120 degrees for the
// little planet, 82 degrees for every other model.
float field_of_view(int64_t mode, float scaleValue);

// The perspective projection with f = 1 / t, near plane 0.1 and far plane 100.
Mat4 perspective_matrix(float t, float aspect);

struct CameraPose {
    float yawDegrees = 0;     // about the y axis
    float pitchDegrees = 0;   // about the x axis
    float cameraZ = 0;        // translation along z
    float scaleValue = 1;
};

// P * T * Rx * Ry, or P * T for the layer model.
Mat4 model_view_projection(int64_t mode, const CameraPose& pose, float aspect);

struct Viewport {
    int x = 0, y = 0, width = 0, height = 0;
};

// The whole view, except for the bottom half sphere: twice the view's height
// placed so that its upper half shows (its lower half upside down).
Viewport viewport_for_model(int64_t mode, int width, int height, bool upsideDown);
