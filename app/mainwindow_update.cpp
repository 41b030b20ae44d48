// The daily version check and the advertising link: the two requests to the maker's web service
// at start, the boxes that offer a newer version, the manual update check of the Tools menu and
// the clean end of the program once a download page was opened.
#include "androidmonitor.h"
#include "common.h"
#include "desktopopen.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "ownprocess.h"
#include "settings.h"
#include "version.h"
#include "volumeserial.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextDocumentFragment>
#include <QUrlQuery>
#include <QtDebug>

namespace {

constexpr char kLastCheckFile[] = "last-check-version-time";
constexpr char kLastAdvFile[] = "last-adv";
// The version number the service knows this program by.
constexpr char kServiceVersion[] = "2";
constexpr char kLinkColour[] = "#2762DA";
// Sent when the volume has no serial number.
constexpr quint32 kNoVolumeSerial = 123456;
// A reply is a short text: anything longer is not one.
constexpr qint64 kMaxReplyBytes = 64 * 1024;
constexpr int kRequestTimeoutMs = 30000;

bool isWebScheme(const QString &scheme)
{
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// The maker's web service: the scheme, host and port of the web host setting; empty when the
// setting is empty or names no http or https host.
QUrl webServiceBase()
{
    const QUrl setting(Settings::webHost(), QUrl::StrictMode);
    if (!setting.isValid() || setting.host().isEmpty() || !isWebScheme(setting.scheme()))
        return {};
    QUrl base;
    base.setScheme(setting.scheme());
    base.setHost(setting.host());
    base.setPort(setting.port());
    return base;
}

QString stateFilePath(const char *name)
{
    return dataDir().absoluteFilePath(QString::fromLatin1(name));
}

// Replaces a state file; a failure is ignored, the next run simply does not find it.
void writeStateFile(const char *name, const QByteArray &content)
{
    QSaveFile file(stateFilePath(name));
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size())
        file.commit();
}

void recordVersionCheck()
{
    writeStateFile(kLastCheckFile, QByteArray::number(QDateTime::currentSecsSinceEpoch()));
}

// The body of a finished reply up to its first zero byte; nothing unless it came with status
// 200 and no error (a redirect is not followed, so it does not count either).
std::optional<QByteArray> replyBody(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200
        || reply->bytesAvailable() > kMaxReplyBytes)
        return std::nullopt;
    QByteArray body = reply->read(kMaxReplyBytes);
    const qsizetype nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    return body;
}

// The download page a version reply names: the text trimmed, when it is one http or https URL
// with a host and nothing else (no white space or control character inside). Invalid
// otherwise.
QUrl downloadPage(const QString &text)
{
    const QString address = text.trimmed();
    for (const QChar c : address) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return {};
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !isWebScheme(url.scheme()))
        return {};
    return url;
}

// The characters a piece of HTML without tags stands for: its entities decoded, its white space
// collapsed. Every "<" is escaped first, so nothing in it is read as a tag.
QString textOfHtml(QString html)
{
    html.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    return QTextDocumentFragment::fromHtml(html).toPlainText().simplified();
}

// The advertising link a reply begins with, as the label shows it: a link built from the reply's
// first link alone, its address (an http or https URL with a host) and its text with every tag
// dropped, both escaped. Nothing else of the reply reaches the label, so no picture, style or
// other resource the reply names is ever loaded. Empty when the reply holds no such link.
QString advertisingLabel(const QString &reply)
{
    static const QRegularExpression link(QStringLiteral("^<a\\b([^>]*)>(.*?)</a\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression href(
        QStringLiteral("(?:^|\\s)href\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));

    const QRegularExpressionMatch a = link.match(reply);
    if (!a.hasMatch())
        return {};
    const QRegularExpressionMatch address = href.match(a.captured(1));
    if (!address.hasMatch())
        return {};
    const QUrl url(textOfHtml(address.captured(1) + address.captured(2) + address.captured(3)),
        QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !isWebScheme(url.scheme()))
        return {};
    const QString text = textOfHtml(a.captured(2).remove(tag));
    if (text.isEmpty())
        return {};
    return QStringLiteral("<a style=\"color:%1;text-decoration:none;\" href=\"%2\">%3</a>")
        .arg(QLatin1String(kLinkColour), htmlAttributeEscape(url.toString(QUrl::FullyEncoded)),
            htmlEscape(text));
}

} // namespace

void MainWindow::startVersionCheck()
{
    const QUrl base = webServiceBase();
    if (base.isEmpty())
        return;
    m_network = new QNetworkAccessManager(this);
    const QString productId = QString::fromLatin1(kProductId);

    QUrlQuery versionQuery;
    versionQuery.addQueryItem(QStringLiteral("pid"), productId);
    versionQuery.addQueryItem(QStringLiteral("ver"), QLatin1String(kServiceVersion));
    versionQuery.addQueryItem(QStringLiteral("q"), QStringLiteral("1"));
    sendServiceRequest(QStringLiteral("/sms_check_update.php"), versionQuery,
        &MainWindow::onCheckVersionReadyRead);

    QUrlQuery advQuery;
    advQuery.addQueryItem(QStringLiteral("pid"), productId);
    sendServiceRequest(QStringLiteral("/adv.php"), advQuery, &MainWindow::onGetAdvLinkRead);
}

void MainWindow::sendServiceRequest(
    const QString &path, const QUrlQuery &query, void (MainWindow::*handler)(QNetworkReply *))
{
    QUrl url = webServiceBase();
    url.setPath(path);
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kRequestTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->bytesAvailable() > kMaxReplyBytes)
            reply->abort();
    });
    connect(
        reply, &QNetworkReply::finished, this, [this, reply, handler] { (this->*handler)(reply); });
}

void MainWindow::onCheckVersionReadyRead(QNetworkReply *reply)
{
    const std::optional<QByteArray> body = replyBody(reply);
    if (!body)
        return;
    const QString text = QString::fromLatin1(*body);
    // A box or the end of the program must not come in the middle of a job.
    if (m_busyJobs > 0) {
        m_heldVersionReply = text;
        return;
    }
    handleVersionReply(text);
}

void MainWindow::handleHeldVersionReply()
{
    if (m_busyJobs > 0 || !m_heldVersionReply)
        return;
    const QString text = *m_heldVersionReply;
    m_heldVersionReply.reset();
    handleVersionReply(text);
}

void MainWindow::handleVersionReply(const QString &text)
{
    if (!text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        recordVersionCheck();
        return;
    }
    const QUrl page = downloadPage(text);
    if (!page.isValid()) {
        qWarning("version check: the reply names no usable download page");
        return;
    }

    if (!QFileInfo::exists(stateFilePath(kLastCheckFile))) {
        // No check has completed yet: this installation is too old to go on.
        messageBoxWithButtons(QMessageBox::Warning,
            QStringLiteral("This version of Quillmarten software has become obsolete. Please "
                           "download the latest version to install on your computer."),
            { { QStringLiteral("Download"), QMessageBox::AcceptRole } });
        Os::openUrl(page);
        killOwnProcess();
        return;
    }

    const int role = messageBoxWithButtons(QMessageBox::Question,
        QStringLiteral("A new version of %1 is available. To support your phone, please download "
                       "the latest version.")
            .arg(productTitle()),
        { { QStringLiteral("Download now"), QMessageBox::AcceptRole },
            { QStringLiteral("Download later"), QMessageBox::RejectRole } });
    if (role == QMessageBox::AcceptRole) {
        Os::openUrl(page);
        killOwnProcess(); // closes the window too
    }
    recordVersionCheck();
}

void MainWindow::onGetAdvLinkRead(QNetworkReply *reply)
{
    const std::optional<QByteArray> body = replyBody(reply);
    if (!body)
        return;
    const QString text = QString::fromUtf8(*body);
    if (!text.startsWith(QLatin1String("<a"), Qt::CaseInsensitive))
        return;
    // The service speaks plain HTTP: anyone on the way can answer in its place.
    const QString label = advertisingLabel(text);
    if (label.isEmpty()) {
        qWarning("advertising link: the reply holds no usable link");
        return;
    }
    lbAdvLink->setText(label);
    writeStateFile(kLastAdvFile, label.toUtf8());
}

void MainWindow::onAdvLinkActivated(const QString &link)
{
    // The link comes from the web service: only a web page is opened, never a local file.
    const QUrl url(link);
    if (!isWebScheme(url.scheme())) {
        qWarning("advertising link: refused a link with the scheme \"%s\"",
            qUtf8Printable(url.scheme()));
        return;
    }
    Os::openUrl(url);
}

void MainWindow::miCheckUpdate()
{
    QUrl url = webServiceBase();
    if (url.isEmpty()) {
        qInfo("check for update: no web host is set; nothing opened");
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("pid"), QString::fromLatin1(kProductId));
    query.addQueryItem(QStringLiteral("ver"), QLatin1String(kServiceVersion));
    query.addQueryItem(
        QStringLiteral("vs"), QString::number(Os::volumeSerialNumber().value_or(kNoVolumeSerial)));
    // The service knows no other system.
    query.addQueryItem(QStringLiteral("sys"), QStringLiteral("win32"));
    url.setPath(QStringLiteral("/sms_check_update.php"));
    url.setQuery(query);
    Os::openUrl(url);
}

void MainWindow::killOwnProcess()
{
    // The monitor's loop and the adb server stop before the program ends.
    delete androidMonitor;
    androidMonitor = nullptr;
    close();
    Os::endOwnProcess(0);
}
