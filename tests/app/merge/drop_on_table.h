// Drops files on the merge list as the desktop delivers a drop: enter, move
// (which picks the insertion row) and drop, at a row or below the last one.
#pragma once

#include "app/merge/pv_table_view.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

namespace merge_testing {

inline void drop_on_table(PVTableView* table, const QStringList& paths, int row) {
    const QPoint at = row < table->rowCount() ? table->visualRect(table->model()->index(row, 1)).center()
                                              : QPoint(10, table->viewport()->height() - 2);
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    QDragEnterEvent enter(at, Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table->viewport(), &enter);
    QDragMoveEvent move(at, Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table->viewport(), &move);
    QDropEvent dropped(QPointF(at), Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table->viewport(), &dropped);
}

}  // namespace merge_testing
