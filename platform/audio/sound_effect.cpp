#include "platform/audio_sink.h"

#include "platform/dispatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSoundEffect>

namespace platform {

namespace {

// The QSoundEffect is made on the thread that makes this object (the main
// thread) and is always played there.
class QtSoundEffect final : public SoundEffect {
public:
    explicit QtSoundEffect(const QUrl& wav) : effect_(new QSoundEffect) { effect_->setSource(wav); }
    ~QtSoundEffect() override {
        if (effect_) effect_->deleteLater();
    }
    void play() override {
        QPointer<QSoundEffect> effect = effect_;
        if (!effect) return;
        QMetaObject::invokeMethod(
            effect, [effect] {
                if (effect) effect->play();
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<QSoundEffect> effect_;
};

}  // namespace

std::unique_ptr<SoundEffect> make_sound_effect(const QUrl& wav) {
    return std::make_unique<QtSoundEffect>(wav);
}

}  // namespace platform
