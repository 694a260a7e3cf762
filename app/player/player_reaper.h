// Where media players end. The last reference to a player can be dropped on
// the render thread (inside a frame, under the context lock) or on the main
// thread (the person opening the next file); ending a player stops and joins
// its demux and decode threads, which can take as long as a frame's decode.
// The reaper ends players on a thread of its own instead.
#pragma once

#include <memory>

class MediaPlayer;

// Owns `player`; its last release, on whatever thread, hands it to the
// reaper.
std::shared_ptr<MediaPlayer> reaped_media_player(std::unique_ptr<MediaPlayer> player);

// Returns once every player handed to the reaper so far has ended. For code
// that must not outlive a player: the program's end, and tests whose clock
// or audio outputs the players use.
void wait_for_reaped_players();
