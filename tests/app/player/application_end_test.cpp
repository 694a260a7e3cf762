// The application's end while a video plays, in the window under Xvfb: the
// person quits, the viewer lets its player go, and the player ends on the
// reaper's thread, from where the close of its sound output can only be
// posted to the main thread, whose event loop has ended by then. The sound
// output must still be stopped before the application object goes.
#include "tests/app/viewer/support/viewer_testing.h"

#include "app/player/media_player.h"
#include "app/shell/app_delegate.h"
#include "app/shell/application.h"

#include <QAction>

#include <gtest/gtest.h>

using namespace viewer_testing;

namespace {

class ApplicationEnd : public WindowTest {};

TEST_F(ApplicationEnd, StopsTheSoundOutputOfAPlayerThatWasPlaying) {
    // Recording sinks, which close as the device's sink does.
    platform::RecordingAudioOutputs outputs(platform::services().clock);
    platform::ScopedServices audio({.audio = &outputs});
    int quits = 0;
    AppDelegate delegate([&] { ++quits; });
    delegate.endWithLastWindowOf(app_->document.get());

    drop_files(app_->viewer, {q(make_clip(dir_, "clip.mp4", 4))});
    ASSERT_TRUE(wait_until([&] {
        const auto sound = outputs.last();
        return app_->viewer->videoPlayer() && app_->viewer->videoPlayer()->isPlaying() && sound && sound->frames() > 0;
    }, 20000)) << "the clip did not play with sound";
    ASSERT_EQ(outputs.openSinks(), 1);
    // The render thread holds the player during a frame and may drop the
    // last reference after everything else has let it go; here the test
    // holds it, and drops it once the event loop has ended.
    std::shared_ptr<MediaPlayer> held = app_->viewer->videoPlayer()->assetPlayer();
    ASSERT_TRUE(held);

    // Quit from the menu: the window closes, the viewer releases its player,
    // and the delegate ends the event loop (here it counts).
    app_->window->findChild<QAction*>(QStringLiteral("quitAction"))->trigger();
    ASSERT_TRUE(wait_until([&] { return quits == 1; }, 5000));
    EXPECT_FALSE(app_->viewer->videoPlayer());
    // From here on no event is delivered, as after the loop has returned.
    held.reset();

    // What the application does before its object goes.
    end_released_players();
    EXPECT_EQ(outputs.made(), 1);
    EXPECT_EQ(outputs.openSinks(), 0) << "a sound output outlives the application";
}

}  // namespace
