#pragma once

#include <cstddef>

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
// How many bytes of a journal record of `size` to write: all, but half of it at the append
// UPDATER_HOOK_TEAR_APPEND (counted from 1), as a full disk cuts a write short.
size_t TestHookAppendBytes(size_t size);
// After an append: with UPDATER_HOOK_TEAR_KILLS set, a torn append ends the process.
void TestHookAppendWritten();
#else
inline void TestHookPoint(const char*) {}
inline void TestHookInstallStep() {}
inline int TestHookSettleMs(int fallback) { return fallback; }
inline size_t TestHookAppendBytes(size_t size) { return size; }
inline void TestHookAppendWritten() {}
#endif
