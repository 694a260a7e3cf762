/*
 * Turns a QTableWidget into a table that reads from a data source and accepts dropped files.
 * reloadData rebuilds every cell from the data source's row count and values, and uses the column
 * identifiers kept in the header items. Drags with URLs are accepted on entry. Each move and the
 * drop ask the data source for the insert row, and performDragOperation then inserts the accepted
 * clips into the shared list and reloads.
 */
#include "app/merge/pv_table_view.h"

#include "app/merge/clip_check.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>

#include <algorithm>

PVTableView::PVTableView(QWidget* parent) : QTableWidget(parent) { awakeFromNib(); }

void PVTableView::awakeFromNib() {
    setAcceptDrops(true);
    // Item views receive drag events through their viewport, so it must accept drops too.
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
}

void PVTableView::setColumns(const QStringList& identifiers, const QStringList& titles) {
    setColumnCount(int(identifiers.size()));
    for (int c = 0; c < identifiers.size(); ++c) {
        // A column without a matching title gets an empty header.
        auto* header = new QTableWidgetItem(c < titles.size() ? titles[c] : QString());
        // The identifier is kept in Qt::UserRole, where columnIdentifier reads it back.
        header->setData(Qt::UserRole, identifiers[c]);
        setHorizontalHeaderItem(c, header);
    }
}

QString PVTableView::columnIdentifier(int column) const {
    const QTableWidgetItem* header = horizontalHeaderItem(column);
    return header ? header->data(Qt::UserRole).toString() : QString();
}

void PVTableView::reloadData() {
    clearSelection();
    // Without a data source, or with a negative count, the table is emptied.
    const int64_t rows = dataSource_ ? std::max<int64_t>(0, dataSource_->numberOfRowsInTableView(this)) : 0;
    setRowCount(int(rows));
    for (int64_t r = 0; r < rows; ++r) {
        for (int c = 0; c < columnCount(); ++c) {
            auto* item = new QTableWidgetItem(dataSource_->objectValueForTableColumn(this, columnIdentifier(c), r));
            Qt::ItemFlags flags = Qt::ItemIsEnabled;
            // Cells are never editable; they are selectable only when the data source allows it.
            if (dataSource_->shouldSelectRow(this, r)) flags |= Qt::ItemIsSelectable;
            item->setFlags(flags);
            setItem(int(r), c, item);
        }
    }
}

bool PVTableView::isVideoFile(const QString& path) { return is_mp4_name(path); }

bool PVTableView::performDragOperation(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile()) paths << url.toLocalFile();
    if (paths.isEmpty() || !mainArray_) return false;
    RefusedClips refused;
    for (const QString& path : paths) {
        if (!refused.check(path, true)) continue;
        // Clamped on each insert, so an index beyond the list appends. For example, with 2 clips
        // and an index of 5, the clip goes in at 2.
        insertIndex_ = std::clamp<int64_t>(insertIndex_, 0, int64_t(mainArray_->size()));
        mainArray_->insert(mainArray_->begin() + insertIndex_, QUrl::fromLocalFile(path));
    }
    if (!refused.empty()) refused.showAlerts();
    reloadData();
    return true;
}

int64_t PVTableView::proposedRow(const QPoint& position) const {
    const int row = rowAt(position.y());
    // A point below the last row, or over an empty table, proposes the row count, so the drop
    // appends.
    return row < 0 ? rowCount() : row;
}

void PVTableView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        // Any drag that carries URLs is accepted here; whether they are local MP4 files is checked
        // only on drop.
        event->setDropAction(Qt::LinkAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void PVTableView::dragMoveEvent(QDragMoveEvent* event) {
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    const Qt::DropAction action = dataSource_ ? dataSource_->validateDrop(this, proposedRow(event->position().toPoint()))
                                              : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void PVTableView::dropEvent(QDropEvent* event) {
    // Asked again at the drop point, so the insert index matches where the drop ended and not the
    // last move.
    if (dataSource_) dataSource_->validateDrop(this, proposedRow(event->position().toPoint()));
    if (performDragOperation(event->mimeData()->urls())) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
    } else {
        event->ignore();
    }
}
