#pragma once

#include <QByteArray>
#include <QString>

// The web engine's sandbox and the user the program runs as. Chromium cannot sandbox a process
// of the root user: as root with the sandbox on, the web engine refuses to start ("Running as
// root without --no-sandbox is not supported") and the program ends before its window appears.
namespace Os {

// True when the process runs with effective user id 0.
bool runsAsRoot();

// What the start did about the web engine's sandbox.
enum class WebSandbox {
    KeptOn, // not root and the user set nothing: the web engine sandboxes its processes
    UserChoice, // the user set the web engine's own variables: they decide, nothing is changed
    TurnedOff, // root and the user set nothing: turned off here (QTWEBENGINE_DISABLE_SANDBOX=1)
};

// The decision from its inputs. The user has chosen when QTWEBENGINE_DISABLE_SANDBOX is set (to
// any value: the web engine only asks whether it is set) or when QTWEBENGINE_CHROMIUM_FLAGS
// holds the switch --no-sandbox; then nothing is changed. Otherwise the sandbox is turned off
// when, and only when, root is true.
WebSandbox decideWebSandbox(bool root, bool disableSandboxSet, const QByteArray &chromiumFlags);

// Called once before the application object exists (the web engine reads its variables when it
// starts): decides from the effective user id and the environment and, for TurnedOff, sets
// QTWEBENGINE_DISABLE_SANDBOX=1. Returns the decision. Not thread-safe (changes the environment).
WebSandbox settleWebSandbox();

// The log line naming a decision: "web engine sandbox: ...".
QString describeWebSandbox(WebSandbox decision);

} // namespace Os
