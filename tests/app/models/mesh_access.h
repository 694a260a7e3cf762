// Reading one vertex of a model's buffers in the tests.
#pragma once

#include "app/models/shape_model.h"

namespace mesh_access {

inline const float* vertex(const ShapeModel& m, int row, int column) {
    return m.modelVertexData() + 3 * (row * (m.iDU() + 1) + column);
}
inline const float* uvA(const ShapeModel& m, int row, int column) {
    return m.modelTexcoordData() + 2 * (row * (m.iDU() + 1) + column);
}
inline const float* uvB(const ShapeModel& m, int row, int column) {
    return m.modelTexcoordDataB() + 2 * (row * (m.iDU() + 1) + column);
}

}  // namespace mesh_access
