#include "kikbubblepage.h"

#include "common.h"

#include <QDebug>
#include <QTemporaryFile>
#include <utility>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace {

// The web engine turns setHtml's text into a percent-encoded data URL, which it refuses past
// 2 MB.
constexpr qsizetype kDataUrlLimit = 2 * 1024 * 1024;
constexpr qsizetype kDataUrlHeader = 64; // "data:text/html;charset=UTF-8," and some margin
// The longest a refused link click waits for the web engine to report the navigation's end.
constexpr int kRefusedNavigationGrace = 500;

bool isUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
        || c == '.' || c == '_' || c == '~';
}

const QByteArray kAttachmentScheme("atta");

// The attachment links of the page ("atta:///?ph=…&sf=…") must reach acceptNavigationRequest,
// and the web engine drops links of schemes it does not know, and of known schemes without a
// handler, before asking. So the scheme is registered (before the application object exists:
// this runs as the program loads) and given a handler, which refuses whatever would be loaded
// from it: the program resolves these links itself.
void registerAttachmentScheme()
{
    QWebEngineUrlScheme scheme(kAttachmentScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}
Q_CONSTRUCTOR_FUNCTION(registerAttachmentScheme)

class RefusingSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
};

} // namespace

KikBubblePage::KikBubblePage(QObject *parent)
    : QWebEnginePage(parent)
{
    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    if (!profile()->urlSchemeHandler(kAttachmentScheme))
        profile()->installUrlSchemeHandler(kAttachmentScheme, new RefusingSchemeHandler(profile()));
    // A refused link click also starts and stops a load; only the program's own loads count.
    m_clickTimer.setSingleShot(true);
    m_clickTimer.setInterval(kRefusedNavigationGrace);
    connect(&m_clickTimer, &QTimer::timeout, this, &KikBubblePage::deliverClicks);
    connect(this, &QWebEnginePage::loadFinished, this, [this] {
        if (!m_pendingClicks.isEmpty())
            QMetaObject::invokeMethod(this, &KikBubblePage::deliverClicks, Qt::QueuedConnection);
    });
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
            emit pageLoaded(true);
        else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            emit pageLoaded(false);
    });
}

KikBubblePage::~KikBubblePage()
{
    if (!m_pageFile.isEmpty())
        QFile::remove(m_pageFile);
}

void KikBubblePage::deliverClicks()
{
    m_clickTimer.stop();
    const QList<QUrl> clicks = std::exchange(m_pendingClicks, {});
    for (const QUrl &url : clicks)
        emit linkClicked(url);
}

bool KikBubblePage::needsFile(const QByteArray &utf8)
{
    if (utf8.size() * 3 + kDataUrlHeader <= kDataUrlLimit)
        return false;
    qsizetype encoded = kDataUrlHeader;
    for (const char c : utf8) {
        encoded += isUnreserved(c) ? 1 : 3;
        if (encoded > kDataUrlLimit)
            return true;
    }
    return false;
}

void KikBubblePage::showHtml(const QString &html, const QUrl &baseUrl)
{
    QByteArray utf8 = html.toUtf8();
    if (!needsFile(utf8)) {
        setContent(utf8, QStringLiteral("text/html;charset=UTF-8"), baseUrl);
        return;
    }
    // A page loaded from a file resolves against its own folder: name the base explicitly.
    const qsizetype head = utf8.indexOf("<head>");
    if (head >= 0 && !baseUrl.isEmpty()) {
        utf8.insert(head + 6,
            "<base href=\"" + htmlAttributeEscape(baseUrl.toString(QUrl::FullyEncoded)).toUtf8()
                + "\"/>");
    }
    QTemporaryFile file(privateTempDir() + QStringLiteral("/bubble-XXXXXX.html"));
    file.setAutoRemove(false);
    if (!file.open() || file.write(utf8) != utf8.size() || !file.flush()) {
        qWarning() << "bubble page: cannot write the page file";
        file.remove();
        return;
    }
    file.close();
    // Only the newest page file is kept; the one before it is no longer shown.
    if (!m_pageFile.isEmpty())
        QFile::remove(m_pageFile);
    m_pageFile = file.fileName();
    m_pageFileUrl = QUrl::fromLocalFile(m_pageFile);
    load(m_pageFileUrl);
}

void KikBubblePage::runScript(const QString &script)
{
    runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

bool KikBubblePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked) {
        // Handled once the web engine has finished with the refused navigation: a page loaded
        // while it still winds down can be stopped with it. And only after this callback has
        // returned, since the program may open a dialog for the link.
        m_pendingClicks.append(url);
        m_clickTimer.start();
        return false;
    }
    if (!isMainFrame)
        return false;
    // The program's own loads: setHtml's data URL, an empty page, the page file.
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("data") || url == QUrl(QStringLiteral("about:blank"))
        || (!m_pageFileUrl.isEmpty() && url == m_pageFileUrl))
        return true;
    qWarning() << "bubble page: refused a navigation of type" << int(type);
    return false;
}
