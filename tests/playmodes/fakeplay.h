#pragma once
// Recording stand-ins for the player library and the scaler: plain functions that log each
// call with its arguments ("PLAY_OpenStream(7,null,1,15360000)") and answer a scripted
// result (1 by default; SCALE_start 0). Pointers are logged as "null" or in hex.

#include <string>
#include <vector>

#include "TestHost.h"
#include "recordingplayer.h"

namespace fakeplay {

constexpr int kPort = 7;

// Puts every fake into the host's resolve table under "play" and "swscale".
void FillResolveTable(testsupport::TestHost& host);
// Empties the journal and the scripted results; the free port becomes kPort again.
void Reset();

// The journal of calls and the scripted answers; PLAY_GetFreePort fills in its free port.
testsupport::RecordingPlayer& Player();
// The size PLAY_GetPictureSize reports.
void SetPictureSize(int width, int height);

// From now on PLAY_Stop waits, as the library waits for the picture its worker decodes,
// until ReleaseStop (at the latest 30 s later, so a test that waits wrongly ends).
void HoldStop();
void ReleaseStop();
// Waits (generously) until count PLAY_Stop calls are held; false when they did not come.
bool WaitStopHeld(int count);
// The PLAY_Stop calls that have returned.
int StopsReturned();

}  // namespace fakeplay
