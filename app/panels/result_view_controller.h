// The share sheet: buttons that open a video site's upload page in the
// default browser and close the sheet. Videos offer YouTube, Youku and
// Facebook, pictures Facebook only. Nothing is uploaded and no file is
// handed to the browser.
#pragma once

#include <QWidget>

#include <cstdint>

class QLabel;
class QPushButton;

class ResultViewController final : public QWidget {
public:
    explicit ResultViewController(QWidget* parent = nullptr);

    // 1 video, 2 picture (CommonMedia's media type).
    void setMediaType(uint64_t type);
    uint64_t mediaType() const { return mediaType_; }

    // Button actions.
    void toYoutube();
    void toYouku();
    void toFacebook();
    void closeAction();

private:
    void open(const char* address);

    uint64_t mediaType_ = 0;
    QLabel* shareLabel_;
    QPushButton* youtubeBtn_;
    QPushButton* youkuBtn_;
    QPushButton* facebookBtn_;
};

// Presents a sheet over `parent`'s window: modal for that window only,
// deleted when it closes.
void present_as_sheet(QWidget* sheet);
