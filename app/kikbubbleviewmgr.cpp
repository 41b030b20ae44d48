#include "kikbubbleviewmgr.h"

#include "common.h"
#include "desktopopen.h"
#include "filedialog.h"
#include "kikbubblehtml.h"
#include "kikbubblepage.h"
#include "kikbubblepagehtml.h"
#include "messagebox.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrlQuery>
#include <QWebEngineView>

namespace {

// Local files that are opened with their program rather than offered for saving; compared
// case-sensitively, whole entries only.
bool isOpenedSuffix(const QString &suffix)
{
    static const QStringList opened { QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("png"), QStringLiteral("bmp"), QStringLiteral("gif"), QStringLiteral("mp3"),
        QStringLiteral("mp4"), QStringLiteral("mov") };
    return opened.contains(suffix);
}

// True when path names something inside the program's own folders: the data folder (local
// databases, kept copies, the caches of phones) or the private temporary folder (copies of
// attachments). A file that exists is judged by where its links lead, so a link inside cannot
// lead out; a missing one by its cleaned path.
bool isOwnFile(const QString &path)
{
    const QFileInfo info(path);
    const QString target
        = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
    for (const QString &root : { dataDir().absolutePath(), privateTempDir() }) {
        if (root.isEmpty())
            continue;
        const QString resolved = QFileInfo(root).canonicalFilePath();
        if (isPathInside(root, target) || (!resolved.isEmpty() && isPathInside(resolved, target)))
            return true;
    }
    return false;
}

} // namespace

bool copyAttachmentFile(const QString &source, const QString &target)
{
    const QFileInfo from(source);
    const QFileInfo to(target);
    if (to.exists() && from.exists() && from.canonicalFilePath() == to.canonicalFilePath())
        return true;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    while (!(chunk = in.read(1024 * 1024)).isEmpty()) {
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return false;
        }
    }
    if (in.error() != QFileDevice::NoError) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

KikBubbleViewMgr::KikBubbleViewMgr(QObject *parent)
    : QObject(parent)
{
}

KikBubbleViewMgr::~KikBubbleViewMgr() = default;

void KikBubbleViewMgr::setWebView(QWebEngineView *webView)
{
    view = webView;
    m_page = new KikBubblePage(view);
    view->setPage(m_page);
    connect(m_page, &KikBubblePage::linkClicked, this, &KikBubbleViewMgr::onLinkClicked);
    // The page's own signal: the view's loadFinished also comes for every refused link click,
    // which would scroll back to the last anchor.
    connect(m_page, &KikBubblePage::pageLoaded, this, &KikBubbleViewMgr::onLoadFinish);
}

void KikBubbleViewMgr::showBubble(KikMessageList list)
{
    messages = std::move(list);
    if (!messages.isEmpty()) {
        pageCount = bubblePageCount(messages.size());
        firstPage();
        return;
    }
    page = 0;
    pageCount = 0;
    m_html.clear();
    if (m_page)
        m_page->showHtml(QString(), QUrl());
}

void KikBubbleViewMgr::onLoadFinish(bool)
{
    scrollToAnchor();
}

void KikBubbleViewMgr::firstPage()
{
    page = 1;
    anchor = QStringLiteral("start");
    renderPage(page);
}

void KikBubbleViewMgr::previousPage()
{
    if (page < 2)
        return;
    anchor = QStringLiteral("end");
    --page;
    renderPage(page);
}

void KikBubbleViewMgr::nextPage()
{
    if (page >= pageCount)
        return;
    anchor = QStringLiteral("start");
    ++page;
    renderPage(page);
}

void KikBubbleViewMgr::lastPage()
{
    page = pageCount;
    anchor = QStringLiteral("end");
    renderPage(page);
}

void KikBubbleViewMgr::scrollToPos(int row)
{
    if (row < 0 || row >= messages.size())
        return;
    const int p = bubblePageOfRow(row);
    anchor = QStringLiteral("sms_") + QString::number(messages.at(row) ? messages.at(row)->_id : 0);
    if (p == page) {
        scrollToAnchor();
        return;
    }
    page = p;
    renderPage(page);
}

void KikBubbleViewMgr::renderPage(int p)
{
    if (p <= 0 || p > pageCount)
        return;
    m_html = bubblePageHtml(messages, p, pageCount);
    if (m_page) {
        const QString base = bubbleInstallDir();
        m_page->showHtml(m_html,
            QUrl::fromLocalFile(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/')));
    }
}

void KikBubbleViewMgr::scrollToAnchor()
{
    if (!m_page || anchor.isEmpty())
        return;
    // The anchor is one of the page's own names ("start", "end", "sms_<number>").
    m_page->runScript(QStringLiteral("(function(){var a=document.getElementsByName('%1')[0];"
                                     "if(a)a.scrollIntoView();})();")
                          .arg(anchor));
}

void KikBubbleViewMgr::onLinkClicked(QUrl url)
{
    const QString path = url.path();
    if (path == QLatin1String("/pre_page")) {
        previousPage();
        return;
    }
    if (path == QLatin1String("/next_page")) {
        nextPage();
        return;
    }
    if (url.isLocalFile()) {
        // File links come from message data: only the program's own files are opened or saved.
        const QString local = url.toLocalFile();
        if (!isOwnFile(local)) {
            qWarning() << "bubble view: ignored a link to a file outside the program's folders:"
                       << local;
            return;
        }
        openLocalFile(local);
        return;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("atta")) {
        openAttachment(url);
        return;
    }
    // Links of the page come from message data: only web pages go to the browser.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        Os::openUrl(url);
        return;
    }
    qWarning() << "bubble view: ignored a link with the scheme" << scheme;
}

void KikBubbleViewMgr::openLocalFile(const QString &path)
{
    const QFileInfo info(path);
    // A folder is no attachment: it counts as missing, as it would on a system that gives
    // folders no size.
    if (!info.isFile() || info.size() <= 0) {
        static const QRegularExpression lastThree(QStringLiteral("([^/]+/[^/]+/[^/]+)$"));
        const QRegularExpressionMatch match = lastThree.match(path);
        const QString shown = match.hasMatch() ? QStringLiteral("...") + match.captured(1) : path;
        showWarning(QStringLiteral("can not find %1.").arg(htmlEscape(shown)));
        return;
    }
    const QString suffix = info.suffix().trimmed();
    if (!suffix.isEmpty() && isOpenedSuffix(suffix)) {
        openInExplorer(path);
        return;
    }
    saveAttachment(path);
}

void KikBubbleViewMgr::saveAttachment(const QString &source)
{
    const QString target = getSaveFileName(nullptr, tr("IDS_SAVE_ATTACHMENT"),
        QDir::home().filePath(QFileInfo(source).fileName()), QString());
    if (target.isEmpty())
        return;
    if (copyAttachmentFile(source, target))
        showInformation(tr("IDS_SAVE_ATTACHMENT_SUC"));
    else
        showError(tr("IDS_SAVE_ATTACHMENT_FILE_ERROR"));
}

void KikBubbleViewMgr::openAttachment(const QUrl &url)
{
    const QUrlQuery query(url);
    const QString source = QString::fromUtf8(QByteArray::fromHex(
        query.queryItemValue(QStringLiteral("ph"), QUrl::FullyDecoded).toLatin1()));
    if (source.isEmpty())
        return;
    const QString suffix = query.queryItemValue(QStringLiteral("sf"), QUrl::FullyDecoded).toLower();
    const QString name = md5Hex(source) + QLatin1Char('.') + suffix;
    const QString tempDir = privateTempDir();
    if (!isPlainName(name) || tempDir.isEmpty()) {
        qWarning() << "bubble view: cannot make a temporary copy of an attachment";
        return;
    }
    const QString copy = QDir(tempDir).filePath(name);
    // An earlier copy of the same content file is used as it is.
    QFile::copy(source, copy);
    QMetaObject::invokeMethod(this, "onLinkClicked", Qt::AutoConnection,
        Q_ARG(QUrl, QUrl::fromLocalFile(copy)));
}
