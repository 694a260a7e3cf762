// PVTableView: the merge panel's clip list. It shows what its data source
// answers for each row and column, and takes files dropped on it into the
// list it shares with the panel (`mainArray`).
#pragma once

#include <QTableWidget>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <vector>

class PVTableView;

// The clips in merge order; the panel and its table hold the same list.
using ClipList = std::shared_ptr<std::vector<QUrl>>;

// Identifiers of the table's two columns.
inline constexpr const char* kIndexColumn = "indexColumn";
inline constexpr const char* kPathColumn = "pathColumn";

class PVTableViewDataSource {
public:
    virtual ~PVTableViewDataSource() = default;
    virtual int64_t numberOfRowsInTableView(PVTableView* table) = 0;
    virtual QString objectValueForTableColumn(PVTableView* table, const QString& columnIdentifier, int64_t row) = 0;
    virtual bool shouldSelectRow(PVTableView* table, int64_t row) = 0;
    // A drop is proposed before `row` (the row count for below the last).
    virtual Qt::DropAction validateDrop(PVTableView* table, int64_t proposedRow) = 0;
};

class PVTableView : public QTableWidget {
    Q_OBJECT

public:
    explicit PVTableView(QWidget* parent = nullptr);

    void setDataSource(PVTableViewDataSource* dataSource) { dataSource_ = dataSource; }
    // Columns by identifier, with their titles.
    void setColumns(const QStringList& identifiers, const QStringList& titles);
    QString columnIdentifier(int column) const;
    // Asks the data source for every row again.
    void reloadData();

    int64_t insertIndex() const { return insertIndex_; }
    void setInsertIndex(int64_t index) { insertIndex_ = index; }
    const ClipList& mainArray() const { return mainArray_; }
    void setMainArray(ClipList list) { mainArray_ = std::move(list); }

    // Takes dropped files: each one that is an MP4 clip and no raw camera
    // recording goes in at `insertIndex` (the index does not advance, so
    // files dropped together land in reverse order); the others are named
    // in an alert. False when the drop holds no files.
    bool performDragOperation(const QList<QUrl>& urls);
    static bool isVideoFile(const QString& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void awakeFromNib();
    int64_t proposedRow(const QPoint& position) const;

    PVTableViewDataSource* dataSource_ = nullptr;
    ClipList mainArray_;
    int64_t insertIndex_ = 0;
};
