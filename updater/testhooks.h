#pragma once

// Points where the tests' own build of the updaters (compiled with UPDATER_TEST_HOOKS) lets a
// test see or stop the program; the product build has none.
#ifdef UPDATER_TEST_HOOKS
// Leaves the marker UPDATER_HOOK_DIR/<point>.<pid>; when UPDATER_HOOK_PAUSE names the point,
// waits there until UPDATER_HOOK_DIR/<point>.go exists.
void TestHookPoint(const char* point);
// Before each step that changes the installed files; the process kills itself at step
// UPDATER_HOOK_KILL_AT_STEP (counted from 1).
void TestHookInstallStep();
// UPDATER_HOOK_SETTLE_MS when set, else `fallback`.
int TestHookSettleMs(int fallback);
#else
inline void TestHookPoint(const char*) {}
inline void TestHookInstallStep() {}
inline int TestHookSettleMs(int fallback) { return fallback; }
#endif
