// The base of the viewer's projection models: one triangle mesh (positions,
// one or two sets of texture coordinates, triangle indices) together with the
// camera and zoom the render view draws it with.
//
// Mesh layout of every grid mesh: vertex (row i, column k) is vertex number
// i * (iDU + 1) + k, stored row after row, 3 floats of position and 2 floats
// per texture-coordinate set. Texture coordinates taken from a calibration
// grid are (grid x / texcoordW, grid y / texcoordH).
//
// Threads: the camera values, the zoom and the flags are single values that
// the gestures write on the main thread while the render thread reads and
// writes them; each is read and written whole. The mesh buffers are written
// only under the render view's context lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

class ShapeModel {
public:
    virtual ~ShapeModel() = default;
    ShapeModel(const ShapeModel&) = delete;
    ShapeModel& operator=(const ShapeModel&) = delete;

    // Records the picture size (texcoordW, texcoordH); subclasses then
    // rebuild their texture coordinates from the grids (either may be null).
    // Grids stay owned by the caller.
    virtual void update(int32_t width, int32_t height, const float* gridA, const float* gridB);
    // Records isUpsideDown; subclasses move the camera or re-map the picture.
    virtual void setUpsideDown(bool upsideDown);
    // Called by the render view once per frame, before it reads the camera,
    // with the view's own upside-down flag. The base does nothing.
    virtual void checkParams(bool viewUpsideDown);
    // Releases the mesh buffers; the model is not drawn or updated afterwards.
    virtual void releaseCapacity();
    // Zoom back to normalScale; subclasses also reset the camera angles.
    virtual void resetModel();

    // Mesh.
    int32_t iDV() const { return iDV_; }
    int32_t iDU() const { return iDU_; }
    int32_t texcoordW() const { return texcoordW_; }
    int32_t texcoordH() const { return texcoordH_; }
    const float* modelTexcoordData() const { return texA_.empty() ? nullptr : texA_.data(); }
    const float* modelTexcoordDataB() const { return texB_.empty() ? nullptr : texB_.data(); }
    const float* modelVertexData() const { return vertices_.empty() ? nullptr : vertices_.data(); }
    const uint32_t* indexData() const { return indices_.empty() ? nullptr : indices_.data(); }
    int64_t coordCapacity() const { return coordCapacity_; }
    int64_t vertexCapacity() const { return vertexCapacity_; }
    int32_t indexCapacity() const { return indexCapacity_; }

    // Camera, in degrees (for the layer and strip models cameraX is a shift
    // in grid columns consumed every frame).
    float cameraX() const { return cameraX_.load(std::memory_order_relaxed); }
    float cameraY() const { return cameraY_.load(std::memory_order_relaxed); }
    float cameraZ() const { return cameraZ_.load(std::memory_order_relaxed); }
    void setCameraX(float v) { cameraX_.store(v, std::memory_order_relaxed); }
    void setCameraY(float v) { cameraY_.store(v, std::memory_order_relaxed); }
    void setCameraZ(float v) { cameraZ_.store(v, std::memory_order_relaxed); }
    // Adds a turn computed in double precision and stored as float, as one
    // step that a concurrent write on the other thread cannot split.
    void turnCamera(double deltaX, double deltaY);
    // Returns cameraX and sets it to 0 in one step.
    float takeCameraX() { return cameraX_.exchange(0.0f, std::memory_order_relaxed); }
    float flingX() const { return flingX_.load(std::memory_order_relaxed); }
    float flingY() const { return flingY_.load(std::memory_order_relaxed); }
    void setFlingX(float v) { flingX_.store(v, std::memory_order_relaxed); }
    void setFlingY(float v) { flingY_.store(v, std::memory_order_relaxed); }

    // Zoom: the render view divides its base field of view by scaleValue.
    float minScale() const { return minScale_.load(std::memory_order_relaxed); }
    float maxScale() const { return maxScale_.load(std::memory_order_relaxed); }
    float normalScale() const { return normalScale_.load(std::memory_order_relaxed); }
    float scaleValue() const { return scaleValue_.load(std::memory_order_relaxed); }
    void setMinScale(float v) { minScale_.store(v, std::memory_order_relaxed); }
    void setMaxScale(float v) { maxScale_.store(v, std::memory_order_relaxed); }
    void setNormalScale(float v) { normalScale_.store(v, std::memory_order_relaxed); }
    void setScaleValue(float v) { scaleValue_.store(v, std::memory_order_relaxed); }

    // Flags.
    bool hasChanged() const { return hasChanged_.load(); }
    void setHasChanged(bool v) { hasChanged_.store(v); }
    bool supportSensor() const { return supportSensor_; }
    void setSupportSensor(bool v) { supportSensor_ = v; }
    bool isUpsideDown() const { return isUpsideDown_.load(); }
    void setIsUpsideDown(bool v) { isUpsideDown_.store(v); }
    bool isPreviewMode() const { return isPreviewMode_.load(); }
    void setIsPreviewMode(bool v) { isPreviewMode_.store(v); }
    bool isYLimited() const { return isYLimited_.load(); }
    void setIsYLimited(bool v) { isYLimited_.store(v); }

    // Buffer sizes in bytes of a grid of iDU x iDV cells.
    static int64_t coordCapacityFor(int32_t iDU, int32_t iDV);
    static int64_t vertexCapacityFor(int32_t iDU, int32_t iDV);
    static int32_t indexCapacityFor(int32_t iDU, int32_t iDV);

protected:
    // The base initialiser: supportSensor YES, no mesh yet.
    ShapeModel();

    // Sets the grid size and allocates vertices, indices and texture set A
    // (and set B when asked) by the capacity formulas, all zero.
    void allocateMesh(int32_t iDU, int32_t iDV, bool withSetB);
    // The standard cell order: per cell e, e + 1, e + iDU + 1 and
    // e + iDU + 1, e + 1, e + iDU + 2.
    void fillStandardIndices();
    // Sets the scale limits and the current zoom to normalScale.
    void setScales(float minScale, float maxScale, float normalScale);
    // Keeps the pitch within -90..90 degrees, or 90..270 upside down.
    void clampPitchToHalfTurn(bool upsideDown);

    // Vertex (row, column) of the buffers.
    float* position(int32_t row, int32_t column);
    float* texcoordA(int32_t row, int32_t column);
    float* texcoordB(int32_t row, int32_t column);
    void setPosition(int32_t row, int32_t column, double x, double y, double z);
    // Writes grid pair (gridRow, gridColumn) of a grid of `gridColumns`
    // columns, normalised by the texture size, into `out`.
    void setFromGrid(float* out, const float* grid, int32_t gridColumns, int32_t gridRow,
                     int32_t gridColumn) const;

    std::vector<float>& texA() { return texA_; }
    std::vector<float>& texB() { return texB_; }
    std::vector<float>& vertices() { return vertices_; }
    std::vector<uint32_t>& indices() { return indices_; }

private:
    int32_t iDV_ = 0, iDU_ = 0;
    int32_t texcoordW_ = 0, texcoordH_ = 0;
    std::vector<float> texA_, texB_, vertices_;
    std::vector<uint32_t> indices_;
    int64_t coordCapacity_ = 0, vertexCapacity_ = 0;
    int32_t indexCapacity_ = 0;

    std::atomic<float> cameraX_{0.0f}, cameraY_{0.0f}, cameraZ_{0.0f};
    std::atomic<float> flingX_{0.0f}, flingY_{0.0f};
    std::atomic<float> minScale_{0.0f}, maxScale_{0.0f}, normalScale_{0.0f}, scaleValue_{0.0f};
    std::atomic<bool> hasChanged_{false};
    bool supportSensor_ = false;
    std::atomic<bool> isUpsideDown_{false}, isPreviewMode_{false}, isYLimited_{false};
};
