// What the viewer hands the conversion panel before presenting it: the item
// to convert and the trim range (seconds). The panel made under the
// storyboard identifier "SyntheticController" takes them through this
// interface.
#pragma once

#include "app/media/common_media.h"

class SyntheticEntry {
public:
    virtual ~SyntheticEntry() = default;
    virtual void setTransMedia(const CommonMediaRef& media) = 0;
    virtual void setStartTime(double seconds) = 0;
    virtual void setEndTime(double seconds) = 0;
};
