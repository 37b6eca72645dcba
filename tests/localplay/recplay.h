#pragma once
// A recording stand-in for the player library: plain functions that log each call with its
// arguments ("PLAY_OpenStream(7,null,0,15360000)") and answer a scripted result (1 by
// default). Callback and user pointers are logged as "cb"/"user" or "null", window handles
// in hex. PLAY_GetSourceBufferRemain is answered but not logged (readers poll it).
//
// Source buffer model: each port keeps the bytes accepted by PLAY_InputData; the bytes
// "not yet consumed" are all of them until the port is drained, none after.

#include <cstdint>
#include <string>
#include <vector>

#include <play/playsdk.h>

#include "TestHost.h"
#include "recordingplayer.h"

namespace recplay {

constexpr int kPort = 7;

// Puts every function into the host's resolve table under "play".
void FillResolveTable(testsupport::TestHost& host);
// Empties the journal, the scripted results and the ports; the free port becomes kPort,
// input is accepted and every port is drained.
void Reset();

// The journal of calls and the scripted answers; PLAY_GetFreePort fills in its free port.
testsupport::RecordingPlayer& Player();
// Refuses every PLAY_InputData while set; RefuseInputs refuses the next n only.
void SetInputRefused(bool refused);
void RefuseInputs(int count);
// PLAY_InputData takes this long and is logged as it returns.
void SetInputDelay(int ms);
// The PLAY_InputData calls entered and not returned yet.
int InputsUnderWay();
// Drained ports report no remaining bytes; undrained ones every byte they accepted.
void SetDrained(bool drained);
// The bytes the port accepted, in order.
std::vector<uint8_t> FedBytes(int port);
// The visible-decode callback and user value last set for the port.
void VisibleDecodeOf(int port, PLAY_VisibleDecodeCallBack* callback, void** user);

}  // namespace recplay
