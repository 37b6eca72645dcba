#pragma once
// A recording player library for the playback tests: plain functions that journal each
// call with its arguments ("PLAY_OpenStream(7,null,0,15360000)") and answer a scripted
// result, 1 by default. Scripted sequences are used up first, then the fixed result.

#include <functional>
#include <string>
#include <vector>

#include "TestHost.h"
#include "recordingplayer.h"

namespace fakeplayer {

constexpr int kPort = 7;
constexpr int kGroup = 33;

// Puts every fake into the host's resolve table under "play".
void FillResolveTable(testsupport::TestHost& host);
// Empties the journal and the scripts.
void Reset();

// The journal of calls and the scripted answers; PLAY_GetFreePort fills in its free port.
testsupport::RecordingPlayer& Player();
// Runs in every PLAY_Stop call, on the caller's thread, before it is journalled; null: none.
void SetStopHook(std::function<void()> hook);

}  // namespace fakeplayer
