/*
 * Settles once, from the user id and two environment variables, whether the web engine's sandbox
 * is switched off. The decision itself is a pure function of its three inputs, so it can be
 * checked without touching the process; the settling function gathers those inputs and writes the
 * environment.
 */
#include "websandbox.h"

#include <QList>
#include <QtGlobal>
#include <unistd.h>

namespace Os {

namespace {

constexpr char kDisableSandbox[] = "QTWEBENGINE_DISABLE_SANDBOX";
constexpr char kChromiumFlags[] = "QTWEBENGINE_CHROMIUM_FLAGS";

// True when flags, split at white space, hold the switch "no-sandbox" ("--no-sandbox", or
// "-no-sandbox", which Chromium also accepts; a value after "=" does not change it).
bool holdsNoSandbox(const QByteArray &flags)
{
    // simplified() turns tabs and line breaks into single spaces; empty flags give one empty
    // token, which the else branch skips.
    for (QByteArray token : flags.simplified().split(' ')) {
        // Two dashes are tested first, since one dash would match them too. "--no-sandbox=1" is
        // cut to "no-sandbox" and matches; a bare "no-sandbox" is skipped.
        if (token.startsWith("--"))
            token.remove(0, 2);
        else if (token.startsWith('-'))
            token.remove(0, 1);
        else
            continue;
        const qsizetype equals = token.indexOf('=');
        if (equals >= 0)
            token.truncate(equals);
        if (token == "no-sandbox")
            return true;
    }
    return false;
}

} // namespace

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

WebSandbox decideWebSandbox(bool root, bool disableSandboxSet, const QByteArray &chromiumFlags)
{
    if (disableSandboxSet || holdsNoSandbox(chromiumFlags))
        return WebSandbox::UserChoice;
    return root ? WebSandbox::TurnedOff : WebSandbox::KeptOn;
}

WebSandbox settleWebSandbox()
{
    const WebSandbox decision = decideWebSandbox(
        runsAsRoot(), qEnvironmentVariableIsSet(kDisableSandbox), qgetenv(kChromiumFlags));
    // A second call as root would find this variable set and return UserChoice, so the first
    // result is the one to keep.
    if (decision == WebSandbox::TurnedOff)
        qputenv(kDisableSandbox, "1");
    return decision;
}

QString describeWebSandbox(WebSandbox decision)
{
    switch (decision) {
    case WebSandbox::KeptOn:
        return QStringLiteral("web engine sandbox: on (not running as root)");
    case WebSandbox::UserChoice:
        return QStringLiteral("web engine sandbox: as set by QTWEBENGINE_DISABLE_SANDBOX or "
                              "QTWEBENGINE_CHROMIUM_FLAGS, left unchanged");
    case WebSandbox::TurnedOff:
        return QStringLiteral("web engine sandbox: turned off, running as root (Chromium cannot "
                              "sandbox a root process)");
    }
    return {};
}

} // namespace Os
