#pragma once

#include <functional>

// Ending the program's own process.
namespace Os {

// Ends the program cleanly with exitCode: every running event loop of the calling (GUI)
// thread ends, so the main function returns exitCode after its usual clean-up; when no loop
// runs yet, the next one to start ends at once. Returns at once; nothing is killed, so a
// job's writes are never cut short.
void endOwnProcess(int exitCode);

// The one place that decides what ending the process does. Tests install a function that
// records the request instead; an empty function restores the default. Returns the function
// installed before. Not thread-safe: install before the code under test runs.
using ProcessEnder = std::function<void(int exitCode)>;
ProcessEnder setProcessEnder(ProcessEnder ender);

} // namespace Os
