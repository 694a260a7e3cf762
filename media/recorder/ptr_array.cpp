// CMPtrArray: doubling growth through the MP4 library's allocator.
#include "media/recorder/ptr_array.h"

#include "media/media_io.h"

// RemoveAll frees the items array only when it is not the caller's external buffer.
CMPtrArray::~CMPtrArray() { RemoveAll(); }

int32_t CMPtrArray::Add(void* item)
{
    if (count_ == capacity_) {
        if (external_) return kPtrArrayFull;
        // Capacity doubles from 1: 0 to 1, 1 to 2, 4 to 8, so n appends cost about log2(n)
        // reallocations.
        uint64_t grown = count_ == 0 ? 1 : uint64_t(count_) * 2;
        // Keeps the byte size within 32 bits; with 8-byte pointers that caps the array at
        // 536870911 slots.
        if (grown > 0xFFFFFFFFu / sizeof(void*)) return kPtrArrayFull;
        void* items = SysMem_Realloc(nullptr, items_, size_t(grown) * sizeof(void*));
        if (!items) return kPtrArrayFull;
        // items_ and capacity_ change only after a non-null result, so a failed growth leaves the
        // array as it was.
        items_ = static_cast<void**>(items);
        capacity_ = uint32_t(grown);
    }
    items_[count_++] = item;
    return 0;
}

int32_t CMPtrArray::RemoveAt(uint32_t index)
{
    if (index >= count_) return 1;
    // Removing at the front shifts every later pointer down one slot, so each PopFrame costs
    // count-1 moves.
    SysMem_Move(items_ + index, items_ + index + 1, size_t(count_ - index - 1) * sizeof(void*));
    count_ -= 1;
    return 0;
}

void CMPtrArray::RemoveAll()
{
    if (!external_) SysMem_Free(nullptr, items_);
    items_ = nullptr;
    external_ = nullptr;
    count_ = 0;
    capacity_ = 0;
}

void CMPtrArray::SetExternalBuffer(void** items, uint32_t capacity)
{
    RemoveAll();
    // A non-null external_ marks the buffer as the caller's: Add never grows it and RemoveAll
    // never frees it; a null items leaves an ordinary empty array that grows on Add.
    items_ = external_ = items;
    capacity_ = items ? capacity : 0;
}
