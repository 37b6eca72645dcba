#pragma once
// The bounds of the waits whose caller hands them no deadline, in one place so that they are
// read together against the one close budget. A wait that is handed a deadline (a close, a
// shutdown, a release) takes its share of it instead (Wait.h, CDeadline::Within).

#include <chrono>

namespace Foundation {
namespace Budget {

// The whole close of the main window: the update checks, then the modules' teardown.
constexpr std::chrono::milliseconds kClose{6000};
// Of the close: how long running update checks may take before they are killed.
constexpr std::chrono::milliseconds kUpdateCheckGrace{5000};
// A piece of work told to stop (a watermark feed, a download job's loop and its callbacks):
// how long it may take to end by itself, and again once what holds it was closed under it.
constexpr std::chrono::milliseconds kStopGrace{1000};
// The bridge going: how long the modules' host calls under way may take to return.
constexpr std::chrono::milliseconds kHostCallsGrace{2000};
// A settings change waiting for the write that stores it.
constexpr std::chrono::milliseconds kSettingsWrite{30000};
// A spreadsheet's writer finishing the rows queued before the sheet was closed.
constexpr std::chrono::milliseconds kSheetFinish{60000};

}  // namespace Budget
}  // namespace Foundation
