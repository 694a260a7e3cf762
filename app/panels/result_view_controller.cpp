/*
 * Builds the share sheet and presents it over a window. The constructor creates the label, one
 * button per site and a cancel button, then connects each site button to open, which asks the
 * workspace service for the page and closes the sheet. setMediaType only changes which site
 * buttons are visible. present_as_sheet configures any widget as a window-modal sheet that deletes
 * itself on close, sizes it, and centres it along the top edge of its parent's window.
 */
#include "app/panels/result_view_controller.h"

#include "app/media/common_media.h"
#include "app/panels/share_sites.h"
#include "platform/services.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The object name lets style sheets and lookups find the button; the minimum width keeps the site
// buttons a similar size.
QPushButton* site_button(QWidget* parent, const char* objectName, const char* title) {
    auto* button = new QPushButton(QString::fromUtf8(title), parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setMinimumWidth(110);
    return button;
}

}  // namespace

ResultViewController::ResultViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("resultController"));
    // Set off from the panel it hangs over.
    setAttribute(Qt::WA_StyledBackground);
    // The id selector matches only this widget, so the border does not cascade to its buttons.
    setStyleSheet(QStringLiteral("#resultController { background: #fbfbfb; border: 1px solid #8c8c8c; }"));
    shareLabel_ = new QLabel(platform::localized(QStringLiteral("share_to")), this);
    shareLabel_->setObjectName(QStringLiteral("shareLabel"));
    shareLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    youtubeBtn_ = site_button(this, "youtubeBtn", "YouTube");
    youkuBtn_ = site_button(this, "youkuBtn", "Youku");
    facebookBtn_ = site_button(this, "facebookBtn", "Facebook");
    auto* close = new QPushButton(platform::localized(QStringLiteral("cancel_str")), this);
    close->setObjectName(QStringLiteral("closeBtn"));

    auto* sites = new QHBoxLayout;
    sites->addWidget(youtubeBtn_);
    sites->addWidget(youkuBtn_);
    sites->addWidget(facebookBtn_);
    sites->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(14);
    layout->addWidget(shareLabel_);
    layout->addLayout(sites);
    layout->addLayout(bottom);
    setMinimumWidth(380);

    connect(youtubeBtn_, &QPushButton::clicked, this, [this] { toYoutube(); });
    connect(youkuBtn_, &QPushButton::clicked, this, [this] { toYouku(); });
    connect(facebookBtn_, &QPushButton::clicked, this, [this] { toFacebook(); });
    connect(close, &QPushButton::clicked, this, [this] { closeAction(); });
    // mediaType_ starts at 0, which is not the video type, so only Facebook and cancel show until
    // a type is set.
    setMediaType(mediaType_);
}

void ResultViewController::setMediaType(uint64_t type) {
    mediaType_ = type;
    // Any type other than video, including unknown values, hides the two video-site buttons.
    const bool video = type == kMediaVideo;
    youtubeBtn_->setVisible(video);
    youkuBtn_->setVisible(video);
}

void ResultViewController::toYoutube() { open(app::kYoutubeUploadPage); }
void ResultViewController::toYouku() { open(app::kYoukuUploadPage); }
void ResultViewController::toFacebook() { open(app::kFacebookPage); }

// Under present_as_sheet, closing also deletes the widget, because that function sets
// WA_DeleteOnClose.
void ResultViewController::closeAction() { close(); }

void ResultViewController::open(const char* address) {
    // The result is not examined: the sheet closes in every case.
    platform::services().workspace->openWebPage(QUrl(QString::fromLatin1(address)));
    closeAction();
}

void present_as_sheet(QWidget* sheet) {
    if (!sheet) return;
    // All other window flags are replaced by Qt::Sheet.
    sheet->setWindowFlags(Qt::Sheet);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The size is settled before the move, so width() below is the final width. For example, a
    // frame at x 100 that is 800 wide, with a 400-wide sheet, puts the sheet at x 300.
    sheet->adjustSize();
    // A sheet hangs from the top of its window, centred.
    if (QWidget* parent = sheet->parentWidget()) {
        const QRect frame = parent->window()->geometry();
        sheet->move(frame.x() + (frame.width() - sheet->width()) / 2, frame.y());
    }
    // The sheet is shown, raised and activated, so it comes to the front and takes keyboard focus.
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}
