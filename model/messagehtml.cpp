/*
 * Supplies the strings and decisions that drawing a message needs: picture tags and addresses,
 * values pulled out of card data, checked links, and the kind of a message judged from its app id.
 * The functions keep no state between calls apart from one folder string, which the getter and
 * setter of the installation folder share through a single static.
 */
#include "messagehtml.h"

#include "common.h"
#include "emoji.h"
#include "kikentity.h"
#include "settings.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

// Returned by reference so that the setter assigns to the same string the getter reads; it is
// created on first use.
QString &installDirOverride()
{
    static QString folder;
    return folder;
}

// A JSON key with or without quotes, and its value up to the next double quote or comma.
QRegularExpression cardKeyExpression(const char *key)
{
    // The key goes into the pattern unescaped, so it must hold no regex metacharacters. For key
    // image, "image":"a.png","x":1 captures a.png.
    return QRegularExpression(QStringLiteral("\"?") + QLatin1String(key)
            + QStringLiteral("\"?:\"?([^\",]+)\"?"),
        QRegularExpression::CaseInsensitiveOption);
}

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

QLatin1String bubbleCellsHtml()
{
    return QLatin1String("<div class=\"bb_bg top_left\"></div>"
                         "<div class=\"bb_bg top_middle\"></div>"
                         "<div class=\"bb_bg top_right\"></div>"
                         "<div class=\"bb_bg middle_left\"></div>"
                         "<div class=\"bb_bg middle_middle\"></div>"
                         "<div class=\"bb_bg middle_right\"></div>"
                         "<div class=\"bb_bg bottom_left\"></div>"
                         "<div class=\"bb_bg bottom_middle\"></div>"
                         "<div class=\"bb_bg bottom_right\"></div>");
}

QString emojiImgTag(void *, const QString &hexCode)
{
    return QLatin1String("<img src=\"emoji/") + hexCode
        + QLatin1String(".png\" style=\"vertical-align:top;\" />");
}

QString emojiToHtml(const QString &text)
{
    // Escape the text before this call: escaping afterwards would turn the inserted img tags into
    // visible text.
    return replaceEmoji(text, emojiImgTag, nullptr);
}

QString smileyServerUrl(const char *value)
{
    // Encoding the value keeps it a single path segment: ":)" becomes %3A%29, and a slash becomes
    // %2F.
    return Settings::smileyBase() + QLatin1String("/smileys/")
        + QString::fromLatin1(QUrl::toPercentEncoding(QByteArray(value)))
        + QLatin1String("/60x60.png");
}

QString kikemojiFileName(const char *type)
{
    // Hex keeps characters that file names may not hold out of the name: ":)" gives 3a29.png.
    return QString::fromLatin1(QByteArray(type).toHex()) + QLatin1String(".png");
}

QString smileyImgTag(const QString &src)
{
    return QLatin1String("<img src=\"") + htmlAttributeEscape(src)
        + QLatin1String("\" width=\"20\" height=\"20\"/>");
}

QString cardJsonValue(const QString &jsonData, CardKey key)
{
    // Statics, so each pattern is built once and reused by later calls.
    static const QRegularExpression url = cardKeyExpression("url");
    static const QRegularExpression image = cardKeyExpression("image");
    static const QRegularExpression pic = cardKeyExpression("pic");
    const QRegularExpression &rx = key == CardKey::Url ? url : key == CardKey::Image ? image : pic;
    const QRegularExpressionMatch match = rx.match(jsonData);
    return match.hasMatch() ? match.captured(1) : QString();
}

QUrl dataLink(const QString &text, LinkSchemes schemes)
{
    if (text.isEmpty())
        return QUrl();
    const QUrl url(text);
    if (!url.isValid())
        return QUrl();
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || (schemes == LinkSchemes::WebAndFile && scheme == QLatin1String("file")))
        return url;
    return QUrl();
}

MessageKind messageKind(const _KikMessage *message)
{
    const QString &app = message->app_id;
    if (app.startsWith(QLatin1String("com.kik.ext.camera"), Qt::CaseInsensitive)
        || app.startsWith(QLatin1String("com.kik.ext.gallery"), Qt::CaseInsensitive)
        || app.startsWith(QLatin1String("com.kik.ext.video"), Qt::CaseInsensitive))
        return MessageKind::Media;
    if (app.startsWith(QLatin1String("com.kik.cards"), Qt::CaseInsensitive))
        return MessageKind::Card;
    return MessageKind::Text;
}

bool showsSenderName(const _KikMessage *message)
{
    // The pointers are tested before is_group is read through them, so a missing chat or chat user
    // gives false.
    return !message->was_me && message->target_user && message->chat && message->chat->user
        && message->chat->user->is_group;
}

QString attachmentText(const _KikMessage *message, const char *key)
{
    return message->attachment.value(QLatin1String(key)).toString();
}
