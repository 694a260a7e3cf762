// MergeViewController: the merge panel. The person collects MP4 clips in a
// list (a chooser, or drops onto the list), may delete entries, and merges:
// the panel writes the merge list and hands the two engine runs to a merge
// job on the global queue, which reports in an alert. Merge is disabled
// while any engine run of the application is active.
#pragma once

#include "app/merge/merge_engine.h"
#include "app/merge/pv_table_view.h"

#include <QWidget>

#include <memory>

class QProgressBar;
class QPushButton;

class MergeViewController : public QWidget, public PVTableViewDataSource {
    Q_OBJECT

public:
    // `engine` runs the merges (the conversion engine when none).
    explicit MergeViewController(QWidget* parent = nullptr, std::shared_ptr<MergeEngine> engine = nullptr);
    ~MergeViewController() override;

    // ---- outlets
    PVTableView* kTableView() const { return kTableView_; }
    QPushButton* mergeController() const { return mergeController_; }
    QPushButton* addBtn() const { return addBtn_; }
    QPushButton* delBtn() const { return delBtn_; }
    QProgressBar* indicatorBar() const { return indicatorBar_; }

    // The clip list in merge order.
    const std::vector<QUrl>& files() const { return *filesArray_; }

    // ---- actions
    void mergeAction();
    // Opens the clip chooser on the panel; its confirmation adds the chosen files.
    void addAction();
    void deleteAction();
    // What confirming the chooser does with the chosen paths.
    void addFiles(const QStringList& paths);

    // ---- table data source
    int64_t numberOfRowsInTableView(PVTableView* table) override;
    QString objectValueForTableColumn(PVTableView* table, const QString& columnIdentifier, int64_t row) override;
    bool shouldSelectRow(PVTableView*, int64_t) override { return true; }
    Qt::DropAction validateDrop(PVTableView* table, int64_t proposedRow) override;

private:
    void viewDidLoad();
    void updateMergeEnabled();

    PVTableView* kTableView_ = nullptr;
    QPushButton* mergeController_ = nullptr;
    QPushButton* addBtn_ = nullptr;
    QPushButton* delBtn_ = nullptr;
    QProgressBar* indicatorBar_ = nullptr;
    ClipList filesArray_;
    std::shared_ptr<MergeEngine> engine_;
    bool merging_ = false;
};
