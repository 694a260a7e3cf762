// The pictures of the application bundle (resources/images, under
// ":/images"), looked up by name as the window's controls name them.
#pragma once

#include <QPixmap>
#include <QString>

class QAbstractButton;

// The picture named `name` ("playbg" or "playbg.png"); a null pixmap when the
// bundle has none of that name.
QPixmap bundle_image(const QString& name);

// Shows the named picture on a button and keeps the name in the button's
// "imageName" property, so that what the button shows can be read back.
void set_button_image(QAbstractButton* button, const QString& name);

// The name of the picture a button shows (empty when none was set).
QString button_image(const QAbstractButton* button);
