// CMPtrArray: doubling growth, removal from the front, the external buffer.
#include <gtest/gtest.h>

#include "media/recorder/ptr_array.h"

namespace {

int items[8];

TEST(PtrArray, GrowsByDoublingAndKeepsOrder)
{
    CMPtrArray a;
    const uint32_t capacities[] = {1, 2, 4, 4, 8, 8, 8, 8};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(a.Add(&items[i]), 0);
        EXPECT_EQ(a.GetCount(), uint32_t(i + 1));
        EXPECT_EQ(a.GetCapacity(), capacities[i]);
    }
    EXPECT_EQ(a.RemoveAt(0), 0);
    EXPECT_EQ(a.RemoveAt(3), 0);  // items[4]
    ASSERT_EQ(a.GetCount(), 6u);
    const int want[] = {1, 2, 3, 5, 6, 7};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(a.GetAt(i), &items[want[i]]);
    EXPECT_EQ(a.RemoveAt(6), 1);
    EXPECT_EQ(a.GetAt(6), nullptr);
    a.RemoveAll();
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.GetCapacity(), 0u);
    EXPECT_EQ(a.RemoveAt(0), 1);
}

TEST(PtrArray, ExternalBufferNeverGrowsAndIsNotFreed)
{
    void* slots[2] = {};
    CMPtrArray a;
    a.SetExternalBuffer(slots, 2);
    EXPECT_EQ(a.Add(&items[0]), 0);
    EXPECT_EQ(a.Add(&items[1]), 0);
    EXPECT_EQ(a.Add(&items[2]), kPtrArrayFull);
    EXPECT_EQ(a.GetCount(), 2u);
    EXPECT_EQ(slots[1], &items[1]);
    a.RemoveAll();  // a freed stack array would crash here under the sanitizers
    EXPECT_EQ(a.Add(&items[3]), 0);  // its own array again
}

}  // namespace
