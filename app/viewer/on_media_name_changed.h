// The listener the viewer tells when another media item is chosen: the
// window controller, which shows the item's name as the window title.
#pragma once

#include <QString>

class onMediaNameChanged {
public:
    virtual ~onMediaNameChanged() = default;
    virtual void mediaNameChange(const QString& name) = 0;
};
