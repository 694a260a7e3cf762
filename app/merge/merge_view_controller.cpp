/*
 * Builds the merge panel and runs its actions. The clip list is a shared vector that the table
 * reads through this data source and into which it inserts drops. Add appends chosen files and
 * delete erases selected rows; both reload the table. Merge takes the application-wide engine
 * claim, writes the list and reserves the output name, then passes everything to start_merge_job.
 * Engine-activity notifications and the job's callback both come back to updateMergeEnabled on the
 * main thread.
 */
#include "app/merge/merge_view_controller.h"

#include "app/convert/engine_activity.h"
#include "app/media/output_file.h"
#include "app/media/utils.h"
#include "app/merge/clip_check.h"
#include "app/merge/concat_list.h"
#include "app/merge/merge_job.h"
#include "platform/dispatch.h"
#include "platform/notifications.h"
#include "platform/services.h"
#include "platform/strings.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString text(const char* key) { return platform::localized(QString::fromLatin1(key)); }

void show_failed() { Utils::showALert(text("fialed_title_str"), text("merge_failed")); }

}  // namespace

MergeViewController::MergeViewController(QWidget* parent, std::shared_ptr<MergeEngine> engine)
    : QWidget(parent), engine_(engine ? std::move(engine) : make_transcode_merge_engine()) {
    setObjectName(QStringLiteral("mergePanel"));
    viewDidLoad();
    // The QPointer becomes null once the panel is destroyed, so a notification that is queued late
    // does nothing.
    QPointer<MergeViewController> guard(this);
    // The notification comes on whichever thread began or ended a run.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(app::kEngineActivityChanged), [guard](const QVariant&) {
            // The guarded object is passed as the dispatch context as well, and the guard is
            // checked again when the block runs.
            platform::dispatch_main(QPointer<QObject>(guard.data()), [guard] {
                if (guard) guard->updateMergeEnabled();
            });
        });
}

// Removing the observer here stops later notifications from reaching a destroyed panel.
MergeViewController::~MergeViewController() { platform::NotificationCenter::defaultCenter().removeObservers(this); }

void MergeViewController::viewDidLoad() {
    setWindowTitle(text("merge_panel_title"));
    resize(720, 420);
    auto* layout = new QVBoxLayout(this);
    kTableView_ = new PVTableView(this);
    kTableView_->setObjectName(QStringLiteral("kTableView"));
    kTableView_->setColumns({QString::fromLatin1(kIndexColumn), QString::fromLatin1(kPathColumn)},
                            {text("column_index"), text("column_filepath")});
    kTableView_->setColumnWidth(0, 60);
    layout->addWidget(kTableView_, 1);

    auto* row = new QHBoxLayout();
    addBtn_ = new QPushButton(text("add_str"), this);
    addBtn_->setObjectName(QStringLiteral("addBtn"));
    delBtn_ = new QPushButton(text("delete_str"), this);
    delBtn_->setObjectName(QStringLiteral("delBtn"));
    indicatorBar_ = new QProgressBar(this);
    indicatorBar_->setObjectName(QStringLiteral("indicatorBar"));
    indicatorBar_->setRange(0, 0);   // busy, no percentage
    indicatorBar_->setTextVisible(false);
    indicatorBar_->hide();
    mergeController_ = new QPushButton(text("merge_panel_title"), this);
    mergeController_->setObjectName(QStringLiteral("mergeController"));
    row->addWidget(addBtn_);
    row->addWidget(delBtn_);
    row->addStretch(1);
    row->addWidget(indicatorBar_);
    row->addWidget(mergeController_);
    layout->addLayout(row);
    connect(addBtn_, &QPushButton::clicked, this, [this] { addAction(); });
    connect(delBtn_, &QPushButton::clicked, this, [this] { deleteAction(); });
    connect(mergeController_, &QPushButton::clicked, this, [this] { mergeAction(); });

    // The table gets the same shared vector, so clips it inserts on a drop show up in files() and
    // in the merge.
    filesArray_ = std::make_shared<std::vector<QUrl>>();
    kTableView_->setMainArray(filesArray_);
    kTableView_->setDataSource(this);
    kTableView_->reloadData();
    updateMergeEnabled();
}

void MergeViewController::updateMergeEnabled() {
    // Merge depends only on engine activity anywhere in the application, while merging_ only shows
    // the busy bar.
    mergeController_->setEnabled(!app::EngineActivity::isActive());
    indicatorBar_->setVisible(merging_);
}

// ---- table

int64_t MergeViewController::numberOfRowsInTableView(PVTableView*) { return int64_t(filesArray_->size()); }

QString MergeViewController::objectValueForTableColumn(PVTableView*, const QString& columnIdentifier, int64_t row) {
    // Rows outside the list get an empty string rather than an out-of-range access.
    if (row < 0 || row >= int64_t(filesArray_->size())) return {};
    // The index column is zero-based, so the first clip shows "0".
    if (columnIdentifier == QLatin1String(kIndexColumn)) return QString::asprintf("%ld", long(row));
    if (columnIdentifier == QLatin1String(kPathColumn)) return (*filesArray_)[size_t(row)].toLocalFile();
    return {};
}

Qt::DropAction MergeViewController::validateDrop(PVTableView* table, int64_t proposedRow) {
    // Each drag movement records the proposed row as the table's insert index, and every drop is
    // allowed as a link.
    table->setInsertIndex(proposedRow);
    return Qt::LinkAction;
}

// ---- actions

void MergeViewController::addAction() {
    auto* chooser = new QFileDialog(this, text("choose_file_tip"));
    chooser->setObjectName(QStringLiteral("clipChooser"));
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setFileMode(QFileDialog::ExistingFiles);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setNameFilter(QStringLiteral("%1 (*.mp4 *.MP4)").arg(text("choose_file_tip")));
    // The chooser deletes itself on close; it still exists while `finished` is emitted, so
    // selectedFiles() can be read there.
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowModality(Qt::WindowModal);
    connect(chooser, &QFileDialog::finished, this, [this, chooser](int result) {
        if (result == QDialog::Accepted) addFiles(chooser->selectedFiles());
    });
    chooser->open();
}

void MergeViewController::addFiles(const QStringList& paths) {
    // Refused paths are collected and shown together after the loop; accepted ones are appended in
    // the chooser's order.
    RefusedClips refused;
    for (const QString& path : paths)
        if (refused.check(path, false)) filesArray_->push_back(QUrl::fromLocalFile(path));
    if (!refused.empty()) refused.showAlerts();
    kTableView_->reloadData();
}

void MergeViewController::deleteAction() {
    std::vector<int> rows;
    for (const QModelIndex& index : kTableView_->selectionModel()->selectedRows()) rows.push_back(index.row());
    if (rows.empty()) return;
    // Erasing from the highest row down keeps lower indices valid. For selected rows {1, 3}, row 3
    // goes first and row 1 still names the same clip.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    // Duplicates are adjacent after sorting, so unique keeps each row once and no row is erased
    // twice.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows)
        if (row >= 0 && size_t(row) < filesArray_->size()) filesArray_->erase(filesArray_->begin() + row);
    kTableView_->reloadData();
}

void MergeViewController::mergeAction() {
    if (filesArray_->empty()) {
        Utils::showALert(text("no_file_tip"), QString());
        return;
    }
    // One engine run at a time in the application.
    auto claim = std::make_unique<app::EngineRunClaim>();
    if (!claim->owns()) {
        Utils::showALert(text("engine_busy_tip"), QString());
        return;
    }
    const platform::Services& s = platform::services();
    const QString temporary = s.folders->temporary();
    if (temporary.isEmpty()) {
        show_failed();
        return;
    }
    MergeFiles files;
    // Both paths are fixed names in the temporary folder, which is why the claim must stay held
    // until the job has removed them.
    files.listPath = QDir(temporary).filePath(QStringLiteral("filelist.txt"));
    files.joinedPath = QDir(temporary).filePath(QStringLiteral("temp.mp4"));
    if (!write_concat_list(files.listPath, *filesArray_)) {
        show_failed();
        return;
    }
    files.outputPath = reserve_output_file(s.folders->documents(),
                                           QStringLiteral("%1_merge").arg(Utils::getCurrentTimeString()),
                                           QStringLiteral("mp4"));
    if (files.outputPath.isEmpty()) {
        // The list was already written, so it is removed here because no job will remove it.
        QFile::remove(files.listPath);
        show_failed();
        return;
    }
    // merging_ is set before the job starts, so the busy bar shows at once.
    merging_ = true;
    updateMergeEnabled();
    QPointer<MergeViewController> guard(this);
    // The panel may close during the merge, and the guard keeps the callback from touching it
    // then.
    start_merge_job(engine_, files, std::move(claim), [guard](int) {
        if (!guard) return;
        guard->merging_ = false;
        guard->updateMergeEnabled();
    });
}
