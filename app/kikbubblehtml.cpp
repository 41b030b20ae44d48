#include "kikbubblehtml.h"

#include "common.h"
#include "emoji.h"
#include "kikentity.h"
#include "messagetext.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString &installDirOverride()
{
    static QString folder;
    return folder;
}

bool fileHasContent(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).size() > 0;
}

QString fileUrlText(const QString &path)
{
    // Fully encoded: an attribute value that is plain ASCII can hold no emoji for the emoji pass
    // and no quote.
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// A link taken from message data: only web and local-file links survive. An "atta" link is
// made by this file alone, from a content file that exists.
QUrl dataLink(const QString &text)
{
    if (text.isEmpty())
        return QUrl();
    const QUrl url(text);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("file"))
        return url;
    return QUrl();
}

QString attachmentText(const _KikMessage *m, const char *key)
{
    return m->attachment.value(QLatin1String(key)).toString();
}

// A JSON key with or without quotes, and its value up to the next double quote or comma.
QRegularExpression cardKeyExpression(const char *key)
{
    return QRegularExpression(QStringLiteral("\"?") + QLatin1String(key)
            + QStringLiteral("\"?:\"?([^\",]+)\"?"),
        QRegularExpression::CaseInsensitiveOption);
}

// Capture 1 of the first match of the key's expression in the card data, or "".
QString cardValue(const QString &jsonData, const QRegularExpression &rx)
{
    const QRegularExpressionMatch match = rx.match(jsonData);
    return match.hasMatch() ? match.captured(1) : QString();
}

const QRegularExpression &urlExpression()
{
    static const QRegularExpression rx = cardKeyExpression("url");
    return rx;
}

const QRegularExpression &imageExpression()
{
    static const QRegularExpression rx = cardKeyExpression("image");
    return rx;
}

const QRegularExpression &picExpression()
{
    static const QRegularExpression rx = cardKeyExpression("pic");
    return rx;
}

QString imageDiv(const QUrl &link, const QString &picture)
{
    return QLatin1String("<div>") + imageLinkHtml(link, picture, 128, QString())
        + QLatin1String("</div>");
}

QString mediaHtml(const _KikMessage *m)
{
    QUrl link;
    if (!fileHasContent(m->contentPath)) {
        link = dataLink(m->fileUrl());
    } else if (!QFileInfo(m->contentPath).suffix().isEmpty()) {
        link = QUrl::fromLocalFile(m->contentPath);
    } else {
        const QString suffix
            = QFileInfo(QUrl(attachmentText(m, "string:file-name")).path()).suffix();
        if (suffix.isEmpty()) {
            link = QUrl::fromLocalFile(m->contentPath);
        } else {
            link = QUrl(QLatin1String("atta:///?ph=") + QLatin1String(m->contentPath.toUtf8().toHex())
                + QLatin1String("&sf=") + QLatin1String(QUrl::toPercentEncoding(suffix)));
        }
    }
    return imageDiv(link, m->previewPath);
}

QString cardHtml(const _KikMessage *m)
{
    const QString sub = m->sub_app_id;
    const auto is = [&sub](const char *name) {
        return sub.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    const QString json = attachmentText(m, "extra:jsonData");
    if (is("Image Search"))
        return imageDiv(dataLink(cardValue(json, urlExpression())), m->previewPath);
    if (is("Kik Points")) {
        if (!fileHasContent(m->previewPath))
            return QStringLiteral("[Kik Points]");
        return imageDiv(QUrl(QStringLiteral("#")), m->previewPath);
    }
    if (is("Memes")) {
        const QString image = cardValue(json, imageExpression());
        return imageDiv(image.isEmpty() ? QUrl() : dataLink(Settings::memeBase() + image),
            m->previewPath);
    }
    if (is("Stickers"))
        return imageDiv(dataLink(attachmentText(m, "extra:sticker_url")), m->previewPath);
    if (is("Viral Videos")) {
        const QUrl link = dataLink(cardValue(json, picExpression()));
        return QLatin1String("<div style=\"text-align:left; min-width:200px;\">")
            + QLatin1String("<div style=\"float:left;margin:5px;\">")
            + imageLinkHtml(link, m->previewPath, 64, QString()) + QLatin1String("</div>")
            + QLatin1String("<div>") + htmlEscape(attachmentText(m, "string:title"))
            + QLatin1String("</div>") + QLatin1String("<div class=\"clear\"></div>")
            + QLatin1String("</div>");
    }
    if (is("Sketch"))
        return imageDiv(dataLink(cardValue(json, imageExpression())), m->previewPath);
    if (!fileHasContent(m->previewPath))
        return emojiToHtml(htmlEscape(QLatin1Char('[') + sub + QLatin1Char(']')));
    return imageDiv(QUrl(), m->previewPath);
}

QString textHtml(const _KikMessage *m)
{
    const QString text = m->render_ins.isEmpty()
        ? htmlEscape(m->body)
        : renderInsToText(m->body, m->render_ins, spanToHtml, true);
    return emojiToHtml(text);
}

const QLatin1String kCells("<div class=\"bb_bg top_left\"></div>"
                           "<div class=\"bb_bg top_middle\"></div>"
                           "<div class=\"bb_bg top_right\"></div>"
                           "<div class=\"bb_bg middle_left\"></div>"
                           "<div class=\"bb_bg middle_middle\"></div>"
                           "<div class=\"bb_bg middle_right\"></div>"
                           "<div class=\"bb_bg bottom_left\"></div>"
                           "<div class=\"bb_bg bottom_middle\"></div>"
                           "<div class=\"bb_bg bottom_right\"></div>");

} // namespace

QString bubbleInstallDir()
{
    const QString &folder = installDirOverride();
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

void setBubbleInstallDir(const QString &folder)
{
    installDirOverride() = folder;
}

QString emojiImgTag(void *, const QString &hexCode)
{
    return QLatin1String("<img src=\"emoji/") + hexCode
        + QLatin1String(".png\" style=\"vertical-align:top;\" />");
}

QString emojiToHtml(const QString &text)
{
    return replaceEmoji(text, emojiImgTag, nullptr);
}

QString spanToHtml(const char *type, const char *value)
{
    if (value) {
        const QByteArray path = QUrl::toPercentEncoding(QByteArray(value));
        const QString src = Settings::smileyBase() + QLatin1String("/smileys/")
            + QString::fromLatin1(path) + QLatin1String("/60x60.png");
        return QLatin1String("<img src=\"") + htmlAttributeEscape(src)
            + QLatin1String("\" width=\"20\" height=\"20\"/>");
    }
    if (type) {
        const QString hex = QString::fromLatin1(QByteArray(type).toHex());
        const QString file = QDir(bubbleInstallDir())
                                 .absoluteFilePath(QLatin1String("kikemoji/") + hex
                                     + QLatin1String(".png"));
        return QLatin1String("<img src=\"") + htmlAttributeEscape(fileUrlText(file))
            + QLatin1String("\" width=\"20\" height=\"20\"/>");
    }
    return QStringLiteral("[EMOJI]");
}

QString imageLinkHtml(const QUrl &link, const QString &picture, int size, const QString &attributes)
{
    QString href;
    const QString scheme = link.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("file") || scheme == QLatin1String("atta"))
        href = link.toString(QUrl::FullyEncoded);
    else if (link.toString() == QLatin1String("#"))
        href = QStringLiteral("#");

    QString src;
    if (picture.startsWith(QLatin1String("http://")))
        src = picture;
    else if (fileHasContent(picture))
        src = fileUrlText(picture);
    else
        src = QStringLiteral("kikbb/empty_photo.jpg");

    const QString n = QString::number(size);
    return QLatin1String("<a href=\"") + htmlAttributeEscape(href)
        + QLatin1String("\"><img style=\"max-width:") + n + QLatin1String("px;max-height:") + n
        + QLatin1String("px;\" src=\"") + htmlAttributeEscape(src) + QLatin1String("\" ")
        + attributes + QLatin1String("></a>");
}

QString bubbleHtml(const _KikMessage *message)
{
    QString html;
    html.reserve(1024);
    html += message->was_me ? QLatin1String("<div class=\"bb2\">")
                            : QLatin1String("<div class=\"bb1\">");
    html += kCells;
    if (!message->was_me && message->chat && message->chat->user
        && message->chat->user->is_group && message->target_user) {
        html += QLatin1String("<div class=\"handle\">")
            + emojiToHtml(htmlEscape(message->target_user->displayName()))
            + QLatin1String("</div><div class=\"clear\"></div>");
    }
    const QString &app = message->app_id;
    if (app.startsWith(QLatin1String("com.kik.ext.camera"), Qt::CaseInsensitive)
        || app.startsWith(QLatin1String("com.kik.ext.gallery"), Qt::CaseInsensitive)
        || app.startsWith(QLatin1String("com.kik.ext.video"), Qt::CaseInsensitive))
        html += mediaHtml(message);
    else if (app.startsWith(QLatin1String("com.kik.cards"), Qt::CaseInsensitive))
        html += cardHtml(message);
    else
        html += textHtml(message);
    html += QLatin1String("</div><div class=\"clear\"></div>");
    return html;
}
