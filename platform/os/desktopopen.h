#pragma once

#include <QString>
#include <QUrl>
#include <functional>

// Opening links, files and folders with the user's preferred applications.
namespace Os {

// True for the only schemes the program hands to the desktop: http, https and file
// (compared case-insensitively).
bool isOpenableScheme(const QString &scheme);

// Hands url to the desktop (the default browser, file manager or viewer). A URL that is not
// valid or whose scheme is not openable is refused: nothing is started, a warning naming only
// the scheme is logged and false is returned. Otherwise returns what the opener reports.
bool openUrl(const QUrl &url);

// Opens target, which is either a URL with a scheme ("https://…", "file:///…") or a local path
// (made absolute against the current folder), as openUrl does.
bool openTarget(const QString &target);

// Opens a local file or folder (a folder in the file manager, a file with its program).
bool openLocalPath(const QString &path);

// The one place that decides what "open" does. The default hands the URL to the desktop
// services. Tests install a function that records the URL instead; an empty function restores
// the default. Only URLs that passed the scheme check reach the opener. Returns the opener
// that was installed before. Not thread-safe: install before the code under test runs.
using UrlOpener = std::function<bool(const QUrl &)>;
UrlOpener setUrlOpener(UrlOpener opener);

} // namespace Os
