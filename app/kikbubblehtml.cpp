/*
 * Builds the HTML of one message. bubbleHtml writes the frame, the writer's name where one is due,
 * and then the content from the builder that messageKind selects. The media and card builders
 * settle on a link and pass it with the preview picture to imageLinkHtml, which checks the scheme
 * once more and picks the image source. Text is escaped first and gets its emoji pictures
 * afterwards, with spanToHtml supplying the pictures of render_ins spans. No state is kept between
 * calls.
 */
#include "kikbubblehtml.h"

#include "common.h"
#include "emoji.h"
#include "kikentity.h"
#include "messagetext.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// A missing file has size 0 in QFileInfo, so missing and empty files are treated alike and the
// callers need no separate existence test.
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
    return dataLink(text, LinkSchemes::WebAndFile);
}

QString imageDiv(const QUrl &link, const QString &picture)
{
    return QLatin1String("<div>") + imageLinkHtml(link, picture, 128, QString())
        + QLatin1String("</div>");
}

QString mediaHtml(const _KikMessage *m)
{
    // Three cases: without a usable content file the message's own URL is linked; a content file
    // that has a suffix is linked directly; one without a suffix needs a suffix from the
    // attachment's file name, because the click handler chooses between opening and saving by
    // suffix.
    QUrl link;
    if (!fileHasContent(m->contentPath)) {
        link = dataLink(m->fileUrl());
    } else if (!QFileInfo(m->contentPath).suffix().isEmpty()) {
        link = QUrl::fromLocalFile(m->contentPath);
    } else {
        // The name is parsed as a URL and only its path is used, so a query does not end up in the
        // suffix: "clip.mp4?k=1" gives "mp4".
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
    // Card names match in any letter case, but otherwise the whole name must be equal.
    const auto is = [&sub](const char *name) {
        return sub.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    const QString json = attachmentText(m, "extra:jsonData");
    if (is("Image Search"))
        return imageDiv(dataLink(cardJsonValue(json, CardKey::Url)), m->previewPath);
    if (is("Kik Points")) {
        if (!fileHasContent(m->previewPath))
            return QStringLiteral("[Kik Points]");
        return imageDiv(QUrl(QStringLiteral("#")), m->previewPath);
    }
    if (is("Memes")) {
        const QString image = cardJsonValue(json, CardKey::Image);
        // An empty image name must give no link, since the base address alone would otherwise
        // become the target.
        return imageDiv(image.isEmpty() ? QUrl() : dataLink(Settings::memeBase() + image),
            m->previewPath);
    }
    if (is("Stickers"))
        return imageDiv(dataLink(attachmentText(m, "extra:sticker_url")), m->previewPath);
    if (is("Viral Videos")) {
        const QUrl link = dataLink(cardJsonValue(json, CardKey::Pic));
        return QLatin1String("<div style=\"text-align:left; min-width:200px;\">")
            + QLatin1String("<div style=\"float:left;margin:5px;\">")
            + imageLinkHtml(link, m->previewPath, 64, QString()) + QLatin1String("</div>")
            + QLatin1String("<div>") + htmlEscape(attachmentText(m, "string:title"))
            + QLatin1String("</div>") + QLatin1String("<div class=\"clear\"></div>")
            + QLatin1String("</div>");
    }
    if (is("Sketch"))
        return imageDiv(dataLink(cardJsonValue(json, CardKey::Image)), m->previewPath);
    // Any other card falls back to its name in brackets, such as "[Foo]", when it has no preview
    // file. The name is message data, hence the escaping.
    if (!fileHasContent(m->previewPath))
        return emojiToHtml(htmlEscape(QLatin1Char('[') + sub + QLatin1Char(']')));
    return imageDiv(QUrl(), m->previewPath);
}

QString textHtml(const _KikMessage *m)
{
    const QString text = m->render_ins.isEmpty()
        ? htmlEscape(m->body)
        : renderInsToText(m->body, m->render_ins, spanToHtml, true);
    // The emoji pass comes last: escaping after it would turn its picture tags into visible text.
    return emojiToHtml(text);
}

} // namespace

QString spanToHtml(const char *type, const char *value)
{
    // The value wins when both are given, and an empty but non-null value still counts as one.
    if (value)
        return smileyImgTag(smileyServerUrl(value));
    if (type) {
        const QString file = QDir(bubbleInstallDir())
                                 .absoluteFilePath(QLatin1String("kikemoji/") + kikemojiFileName(type));
        return smileyImgTag(fileUrlText(file));
    }
    return QStringLiteral("[EMOJI]");
}

QString imageLinkHtml(const QUrl &link, const QString &picture, int size, const QString &attributes)
{
    // The href stays empty unless a test below accepts the link, so a "javascript:" link leads
    // nowhere. "#" has no scheme and therefore needs its own branch.
    QString href;
    const QString scheme = link.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("file") || scheme == QLatin1String("atta"))
        href = link.toString(QUrl::FullyEncoded);
    else if (link.toString() == QLatin1String("#"))
        href = QStringLiteral("#");

    // Only the placeholder is a relative path, so it depends on the base URL given to the page.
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
    html += bubbleCellsHtml();
    if (showsSenderName(message)) {
        html += QLatin1String("<div class=\"handle\">")
            + emojiToHtml(htmlEscape(message->target_user->displayName()))
            + QLatin1String("</div><div class=\"clear\"></div>");
    }
    // There is no default: a kind without a case here would show an empty bubble.
    switch (messageKind(message)) {
    case MessageKind::Media:
        html += mediaHtml(message);
        break;
    case MessageKind::Card:
        html += cardHtml(message);
        break;
    case MessageKind::Text:
        html += textHtml(message);
        break;
    }
    // The first closing tag ends the bb1 or bb2 div opened above, so each content builder must
    // return balanced markup.
    html += QLatin1String("</div><div class=\"clear\"></div>");
    return html;
}
