// CMPtrArray: a growable array of pointers it does not own; the recorder's
// frame queue (append at the end, take from the front).
#pragma once

#include <cstdint>

inline constexpr int32_t kPtrArrayFull = 4;

class CMPtrArray {
public:
    CMPtrArray() = default;
    virtual ~CMPtrArray();
    CMPtrArray(const CMPtrArray&) = delete;
    CMPtrArray& operator=(const CMPtrArray&) = delete;

    // 0 appended; 4 full with an external buffer, or the array cannot grow
    // (it is then unchanged).
    int32_t Add(void* item);
    // 1 when index >= count; else the later items move down by one, 0.
    int32_t RemoveAt(uint32_t index);
    // Frees the items array unless it is external; count and capacity 0.
    void RemoveAll();
    // Uses the caller's array of `capacity` slots, which never grows and is
    // never freed here.
    void SetExternalBuffer(void** items, uint32_t capacity);

    uint32_t GetCount() const { return count_; }
    uint32_t GetCapacity() const { return capacity_; }
    void* GetAt(uint32_t index) const { return index < count_ ? items_[index] : nullptr; }

private:
    void** items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    void** external_ = nullptr;
};
