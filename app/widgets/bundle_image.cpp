/*
 * Loads named PNG pictures from the ":/images/" resources through QPixmapCache and marks them as
 * 2x. Buttons show these pictures and keep the name in a property, so that button_image can read
 * it back.
 */
#include "app/widgets/bundle_image.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPixmapCache>
#include <QVariant>

QPixmap bundle_image(const QString& name) {
    QString file = name;
    if (!file.endsWith(QLatin1String(".png"))) file += QLatin1String(".png");
    const QString path = QStringLiteral(":/images/") + file;
    QPixmap pixmap;
    // Only a cache miss loads the file. A failed load returns a null pixmap and caches nothing, so
    // a missing name is tried again on every call.
    if (!QPixmapCache::find(path, &pixmap) && pixmap.load(path)) {
        // The pictures are drawn at twice the size they are shown at.
        pixmap.setDevicePixelRatio(2.0);
        QPixmapCache::insert(path, pixmap);
    }
    return pixmap;
}

void set_button_image(QAbstractButton* button, const QString& name) {
    if (!button) return;
    button->setIcon(QIcon(bundle_image(name)));
    button->setProperty("imageName", name);
}

QString button_image(const QAbstractButton* button) {
    return button ? button->property("imageName").toString() : QString();
}
