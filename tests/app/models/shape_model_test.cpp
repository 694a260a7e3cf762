// What every model shares: buffer sizes by the capacity formulas, the
// standard cell order, the picture size of an update, zoom reset.
#include "app/models/ball_model.h"
#include "app/models/column_shift_model.h"
#include "app/models/half_ball_model.h"
#include "app/models/indome_model.h"
#include "app/models/rectangle_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

struct ModelCase {
    std::string name;
    std::function<std::unique_ptr<ShapeModel>()> make;
    // The grid divisions; the mesh has (iDU + 1) x (iDV + 1) vertices.
    int32_t iDU, iDV;
    // Byte sizes: 8 bytes a vertex for texture coordinates, 12 for positions, and 24 a cell for
    // indices. Ball: 181 * 91 = 16471 vertices, so 131768 and 197652 bytes, and 180 * 90 cells
    // give 388800 bytes.
    int64_t coordBytes, vertexBytes;
    int32_t indexBytes;
    // Only the two-lens models carry a second texture-coordinate set.
    bool hasSetB;
    float minScale, maxScale, normalScale;
    float cameraX, cameraY, cameraZ;
    bool supportSensor;
};

template <class T>
std::function<std::unique_ptr<ShapeModel>()> maker() {
    // A factory, so every test builds its own fresh model.
    return [] { return std::make_unique<T>(); };
}

// Layer: 91 * 80 = 7280 vertices, so 58240 bytes, and 90 * 79 * 24 = 170640. Indome: 96 * 54 * 8 =
// 41472. Rectangle: 4 vertices, so 32 and 48 bytes, and one cell of 24 bytes.
const ModelCase kModels[] = {
    {"Ball", maker<BallModel>(), 180, 90, 131768, 197652, 388800, true, 0.7f, 1.7f, 0.75f, -90, 0, -1.3f, true},
    {"Planet", maker<PlanetModel>(), 180, 90, 131768, 197652, 388800, true, 0.9f, 1.2f, 0.9f, -90, 90, -0.93f, true},
    {"HalfBall", maker<HalfBallModel>(), 180, 48, 70952, 106428, 207360, false, 0.8f, 2.0f, 0.92f, 180, -90, -1.3f,
     true},
    {"HalfBallBottom", maker<HalfBallModelBottom>(), 180, 48, 70952, 106428, 207360, false, 1.06f, 1.6f, 1.06f, 180,
     0, -1.3f, true},
    {"Indome", maker<IndomeModel>(), 95, 53, 41472, 62208, 120840, false, 0.88f, 1.0f, 0.9f, 0, 0, 0, true},
    {"Rectangle", maker<RectangleModel>(), 1, 1, 32, 48, 24, false, 1, 1, 1, 0, 0, -1.0f, false},
    {"Layer", maker<LayerModel>(), 90, 79, 58240, 87360, 170640, false, 1.0f, 1.6f, 1.0f, 0, 0, -1.3f, false},
    {"Strip", maker<StripModel>(), 180, 48, 70952, 106428, 207360, false, 0.85f, 1.0f, 0.85f, 0, 0, 0, false},
    {"InscribedRect", maker<InscribedRectModel>(), 1, 1, 32, 48, 24, false, 0.9f, 1.0f, 0.97f, 0, 0, 0, false},
};

class EveryModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(EveryModel, HasTheGridBuffersAndCameraOfItsKind) {
    const ModelCase& c = GetParam();
    auto m = c.make();
    EXPECT_EQ(m->iDU(), c.iDU);
    EXPECT_EQ(m->iDV(), c.iDV);
    EXPECT_EQ(m->coordCapacity(), c.coordBytes);
    EXPECT_EQ(m->vertexCapacity(), c.vertexBytes);
    EXPECT_EQ(m->indexCapacity(), c.indexBytes);
    EXPECT_NE(m->modelTexcoordData(), nullptr);
    EXPECT_NE(m->modelVertexData(), nullptr);
    EXPECT_NE(m->indexData(), nullptr);
    EXPECT_EQ(m->modelTexcoordDataB() != nullptr, c.hasSetB);
    EXPECT_FLOAT_EQ(m->minScale(), c.minScale);
    EXPECT_FLOAT_EQ(m->maxScale(), c.maxScale);
    EXPECT_FLOAT_EQ(m->normalScale(), c.normalScale);
    // A new model starts at its normal zoom.
    EXPECT_FLOAT_EQ(m->scaleValue(), c.normalScale);
    EXPECT_FLOAT_EQ(m->cameraX(), c.cameraX);
    EXPECT_FLOAT_EQ(m->cameraY(), c.cameraY);
    EXPECT_FLOAT_EQ(m->cameraZ(), c.cameraZ);
    EXPECT_EQ(m->supportSensor(), c.supportSensor);
    EXPECT_FALSE(m->isUpsideDown());
    EXPECT_FALSE(m->isPreviewMode());
    EXPECT_FALSE(m->isYLimited());
}

TEST_P(EveryModel, IndicesStayInsideTheMesh) {
    auto m = GetParam().make();
    const uint32_t vertices = uint32_t((m->iDU() + 1) * (m->iDV() + 1));
    // Index bytes over 4 give the number of 32-bit indices.
    const int32_t count = m->indexCapacity() / 4;
    uint32_t highest = 0;
    for (int32_t n = 0; n < count; ++n) highest = std::max(highest, m->indexData()[n]);
    // The largest index must be exactly the last vertex: none points past the mesh, and the last
    // vertex is used.
    EXPECT_EQ(highest, vertices - 1);
}

TEST_P(EveryModel, UpdateRecordsThePictureSizeAndResetRestoresTheZoom) {
    auto m = GetParam().make();
    // Zero-filled and sized for the largest grid used, 181 x 52 pairs; the same grid is given as
    // both sets.
    static float grid[181 * 52 * 2] = {};
    // The zoom is pushed past its maximum before update so that the reset later has something to
    // undo.
    m->setScaleValue(m->maxScale() + 0.5f);
    m->update(1920, 960, grid, grid);
    EXPECT_EQ(m->texcoordW(), 1920);
    EXPECT_EQ(m->texcoordH(), 960);
    m->setScaleValue(0.01f);
    m->resetModel();
    EXPECT_FLOAT_EQ(m->scaleValue(), m->normalScale());
}

TEST_P(EveryModel, ReleaseDropsEveryMeshBuffer) {
    auto m = GetParam().make();
    m->releaseCapacity();
    // Set B is null after release too, including on models that never had it.
    EXPECT_EQ(m->modelTexcoordData(), nullptr);
    EXPECT_EQ(m->modelTexcoordDataB(), nullptr);
    EXPECT_EQ(m->modelVertexData(), nullptr);
    EXPECT_EQ(m->indexData(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Models, EveryModel, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return info.param.name; });

TEST(ShapeModelCapacity, FollowsTheFormulas) {
    EXPECT_EQ(ShapeModel::coordCapacityFor(180, 90), 131768);
    EXPECT_EQ(ShapeModel::vertexCapacityFor(180, 90), 197652);
    EXPECT_EQ(ShapeModel::indexCapacityFor(180, 90), 388800);
    // 388800 / 4 = 97200 indices, which is 180 * 90 cells of 6.
    EXPECT_EQ(ShapeModel::indexCapacityFor(180, 90) / 4, 97200);
}

TEST(ShapeModelIndices, FollowTheStandardCellOrder) {
    HalfBallModel m;   // 181 vertices a row
    const uint32_t* idx = m.indexData();
    // Cell e gives the triangles (e, e + 1, e + 181) and (e + 181, e + 1, e + 182).
    const uint32_t first[6] = {0, 1, 181, 181, 1, 182};
    for (int n = 0; n < 6; ++n) EXPECT_EQ(idx[n], first[n]) << n;
    // Cell (row 1, column 2): e = 1 * 181 + 2.
    const uint32_t* cell = idx + 6 * (180 + 2);
    const uint32_t want[6] = {183, 184, 364, 364, 184, 365};
    for (int n = 0; n < 6; ++n) EXPECT_EQ(cell[n], want[n]) << n;
}

TEST(ShapeModelBase, CheckParamsOfTheBaseChangesNothing) {
    IndomeModel m;   // keeps the base's per-frame check
    m.setCameraX(33.0f);
    m.setCameraY(-44.0f);
    m.setScaleValue(0.95f);
    // Called through the base type with either flag, the check leaves the pending turns and the
    // zoom as they were.
    static_cast<ShapeModel&>(m).checkParams(true);
    static_cast<ShapeModel&>(m).checkParams(false);
    EXPECT_FLOAT_EQ(m.cameraX(), 33.0f);
    EXPECT_FLOAT_EQ(m.cameraY(), -44.0f);
    EXPECT_FLOAT_EQ(m.scaleValue(), 0.95f);
}

TEST(ShapeModelCamera, TurnsAreAddedInDoublePrecision) {
    BallModel m;
    m.setCameraX(0.1f);
    m.turnCamera(-0.2, 0.5);
    // The turn is added in double precision and then stored as a float, so the result equals that
    // rounding and not a float-only sum.
    EXPECT_EQ(m.cameraX(), float(double(0.1f) - 0.2));
    EXPECT_EQ(m.cameraY(), 0.5f);
    // takeCameraX returns the yaw and sets it to 0.
    EXPECT_EQ(m.takeCameraX(), float(double(0.1f) - 0.2));
    EXPECT_EQ(m.cameraX(), 0.0f);
}

}  // namespace
