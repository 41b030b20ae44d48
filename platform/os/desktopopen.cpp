#include "desktopopen.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QtDebug>

namespace {

Os::UrlOpener &installedOpener()
{
    static Os::UrlOpener opener;
    return opener;
}

} // namespace

namespace Os {

bool isOpenableScheme(const QString &scheme)
{
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
}

bool openUrl(const QUrl &url)
{
    if (!url.isValid() || !isOpenableScheme(url.scheme())) {
        // The scheme only: the rest of a link may come from someone's private chat.
        qWarning("open: refused a link with the scheme \"%s\"", qUtf8Printable(url.scheme()));
        return false;
    }
    const UrlOpener &opener = installedOpener();
    if (opener)
        return opener(url);
    return QDesktopServices::openUrl(url);
}

bool openTarget(const QString &target)
{
    const QUrl url(target, QUrl::StrictMode);
    // A path such as "/home/me/a b.jpg" parses as a URL without a scheme.
    if (url.isValid() && !url.scheme().isEmpty())
        return openUrl(url);
    return openLocalPath(target);
}

bool openLocalPath(const QString &path)
{
    if (path.isEmpty()) {
        qWarning("open: refused an empty path");
        return false;
    }
    return openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

UrlOpener setUrlOpener(UrlOpener opener)
{
    UrlOpener previous = std::move(installedOpener());
    installedOpener() = std::move(opener);
    return previous;
}

} // namespace Os
