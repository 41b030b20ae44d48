/*
 * Shows the program's styled modal boxes and posts error reports to the configured web host. The
 * wrappers go through messageBox, which, like messageBoxWithButtons, first asks an installed
 * responder and builds a real box only without one. The error wrappers show their box first and
 * send the report after it closes, moving to the application's thread when needed. The style
 * sheet, the responder and the network manager are function-local statics shared by these calls
 * without a lock.
 */
#include "messagebox.h"

#include "desktopopen.h"
#include "settings.h"
#include "version.h"
#include "winmovable.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

// The style resource lives in the static resources library; its registration is referenced
// from here so that the linker keeps it.
static void initStyleResource()
{
    // Q_INIT_RESOURCE has to be used outside any namespace, which is why this function is static
    // and not part of the unnamed namespace below.
    Q_INIT_RESOURCE(style);
}

namespace {

QString &cachedStyleSheet()
{
    static QString text;
    return text;
}

// Starts as an empty std::function, which tests false, so real boxes are shown until a responder
// is set.
MessageBoxResponder &installedResponder()
{
    static MessageBoxResponder responder;
    return responder;
}

QNetworkAccessManager *reportNetwork()
{
    // The manager belongs to the application object and is deleted with it. The QPointer then
    // turns null, so a later application object gets a new manager instead of a dangling pointer.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}

// The report is a fire-and-forget request, but one that never finishes must not live for
// the rest of the run.
constexpr int kReportTimeoutMs = 30000;

void postErrorReport(const QString &message)
{
    const QString host = Settings::webHost();
    if (host.isEmpty() || !QCoreApplication::instance())
        return;
    const QUrl url(host + QStringLiteral("/err_report.php"));
    // A host setting without a scheme parses as a relative path with an empty host, so it is
    // dropped here.
    if (!url.isValid() || url.host().isEmpty())
        return;

    // Line breaks have to be replaced before the angle brackets are escaped, or the pattern would
    // find no tags. "a<BR />b<c" becomes "a", CR LF, "b&lt;c".
    QString cleaned = message;
    static const QRegularExpression lineBreak(
        QStringLiteral("< *br */?>"), QRegularExpression::CaseInsensitiveOption);
    cleaned.replace(lineBreak, QStringLiteral("\r\n"));
    cleaned.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    cleaned.replace(QLatin1Char('>'), QLatin1String("&gt;"));

    const QString version
        = QStringLiteral("%1(%2)").arg(QLatin1String(kProductVersion)).arg(kProductBuild);
    const QString form = QStringLiteral("prod=") + encodeReportField(productTitle())
        + QStringLiteral("&ver=") + encodeReportField(version) + QStringLiteral("&err=")
        + encodeReportField(cleaned);

    QNetworkRequest request(url);
    request.setHeader(
        QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // A redirect is not followed, so the report goes to the configured host only.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kReportTimeoutMs);
    QNetworkReply *reply = reportNetwork()->post(request, form.toUtf8());
    // The manager would otherwise keep each reply until it is destroyed itself. A timeout also
    // ends in finished, so an aborted reply is deleted too.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

} // namespace

QString styleSheet()
{
    QString &cached = cachedStyleSheet();
    // Empty text doubles as "not read yet", so a failed read leaves nothing behind that would
    // block the next try.
    if (cached.isEmpty()) {
        initStyleResource();
        QFile file(QStringLiteral(":style.css"));
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray bytes = file.readAll();
            // The text ends at the first NUL byte, if there is one; the rest of the resource is
            // ignored.
            const qsizetype nul = bytes.indexOf('\0');
            if (nul >= 0)
                bytes.truncate(nul);
            cached = QString::fromLatin1(bytes);
        }
    }
    return cached;
}

namespace {

// The program's box: titled with the product title, frameless, draggable, styled, with its
// links opened through the program's own opener (http, https and file only); a link to a local
// program that this system does not have is logged and left alone.
void prepareBox(QMessageBox &box)
{
    box.setWindowTitle(productTitle());
    box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    box.setStyleSheet(styleSheet());
    // This is the object name Qt gives the text label inside a QMessageBox. If no such label is
    // found, the links keep Qt's own handling.
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        // QLabel emits linkActivated only while it does not open links itself, so the handler
        // below depends on this.
        label->setOpenExternalLinks(false);
        QObject::connect(label, &QLabel::linkActivated, label, [](const QString &link) {
            const QUrl url(link);
            if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
                qInfo("message box: \"%s\" is not on this system", qUtf8Printable(url.fileName()));
                return;
            }
            Os::openUrl(url);
        });
    }
}

} // namespace

int messageBox(int icon, const QString &text, int buttons)
{
    if (const MessageBoxResponder &responder = installedResponder())
        return responder(MessageBoxCall { icon, text, buttons });

    QMessageBox box(static_cast<QMessageBox::Icon>(icon), QString(), text, QMessageBox::NoButton);
    // Declared after the box, so it is destroyed before the box it points to.
    WinMovable mover(&box);
    prepareBox(box);
    // The fixed list sets the order and filters the mask: No|Yes adds Yes and then No, and a bit
    // for another button adds nothing.
    for (const QMessageBox::StandardButton button :
        { QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok, QMessageBox::Cancel }) {
        if (buttons & button)
            box.addButton(button);
    }
    return box.exec();
}

int messageBoxWithButtons(int icon, const QString &text, const QList<MessageBoxButton> &buttons)
{
    if (const MessageBoxResponder &responder = installedResponder())
        return responder(MessageBoxCall { icon, text, 0, buttons });

    QMessageBox box(static_cast<QMessageBox::Icon>(icon), QString(), text, QMessageBox::NoButton);
    WinMovable mover(&box);
    prepareBox(box);
    for (const MessageBoxButton &button : buttons)
        box.addButton(button.text, static_cast<QMessageBox::ButtonRole>(button.role));
    // The return value of exec() is no use for custom buttons, so the answer is taken from the
    // clicked button's role. Two buttons with the same role cannot be told apart by the caller.
    box.exec();
    // Escape presses the reject button, or the only button of a box that has one.
    QAbstractButton *pressed = box.clickedButton();
    return pressed ? int(box.buttonRole(pressed)) : int(QMessageBox::InvalidRole);
}

void showInformation(const QString &text)
{
    messageBox(QMessageBox::Information, text, QMessageBox::Ok);
}

void showWarning(const QString &text)
{
    messageBox(QMessageBox::Warning, text, QMessageBox::Ok);
}

bool showQuestion(const QString &text)
{
    return messageBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

void showError(const QString &message)
{
    // The message is placed into rich text unescaped, so its tags take effect in the box. The
    // address is appended after arg() and is not searched for place markers. The report gets the
    // bare message without this frame.
    const QString text
        = QStringLiteral("An Error Occurred. <br/><br/>%1<br/><br/> Or you can contact ")
              .arg(message)
        + Settings::supportEmail() + QStringLiteral(" for help.");
    messageBox(QMessageBox::Critical, text, QMessageBox::Ok);
    sendErrorReport(message);
}

void showCritical(const QString &text)
{
    messageBox(QMessageBox::Critical, text, QMessageBox::Ok);
    sendErrorReport(text);
}

QString encodeReportField(const QString &value)
{
    QByteArray encoded = value.toUtf8().toBase64();
    encoded.replace('/', '!');
    encoded.replace('=', '-');
    return QString::fromLatin1(encoded);
}

void sendErrorReport(const QString &message)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // The network manager lives in the application's thread, so the post has to run there. The
    // lambda holds its own copy of the message, as the caller may be gone when the event loop
    // reaches it.
    if (QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app, [message] { postErrorReport(message); }, Qt::QueuedConnection);
        return;
    }
    postErrorReport(message);
}

MessageBoxResponder setMessageBoxResponder(MessageBoxResponder responder)
{
    // A moved-from std::function has an unspecified value, so the slot has to be assigned right
    // after.
    MessageBoxResponder previous = std::move(installedResponder());
    installedResponder() = std::move(responder);
    return previous;
}
