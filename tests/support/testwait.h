#pragma once

// How long a test of the window (and the fakes around it) waits for something that is bound to
// come: a job's end, a message box or dialog, a phone's node, a page of the web view, a fake's
// answer. Generous, so that a run on a loaded two-core machine under the sanitizers is slow and
// not red; a passing wait still ends as soon as its event comes. A wait that never ends fails
// with its own message: QTRY_* does so after three times this limit (it goes on for twice the
// limit to report how much longer the event took), which stays below the limits ctest and QtTest
// set for a window test (tests/app/CMakeLists.txt, cmake/VintelbarTest.cmake).
constexpr int kWindowWaitMs = 60000;

// The idle limits the window tests give the program's jobs towards the fakes (the companion
// app, adb, the simulated phone) in place of the program's own: shorter than the wait above, so
// that a peer that stops answering ends the job with the program's error before the test gives
// up waiting for the job.
constexpr int kPeerIdleMs = kWindowWaitMs / 2;
