#include "exportmessageshtml.h"

#include "common.h"
#include "copynewfile.h"
#include "kikentity.h"
#include "messagehtml.h"
#include "messagetext.h"
#include "settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

bool fileHasContent(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).size() > 0;
}

QString webLink(const QString &text)
{
    const QUrl url = dataLink(text, LinkSchemes::Web);
    return url.isEmpty() ? QStringLiteral("#") : url.toString(QUrl::FullyEncoded);
}

QString previewSrc(const QString &previewPath)
{
    return previewPath.isEmpty() ? QString()
                                 : QUrl::fromLocalFile(previewPath).toString(QUrl::FullyEncoded);
}

QString imageLinkHtml(const QString &href, const QString &previewPath, int size)
{
    const QString n = QString::number(size);
    return QLatin1String("<a href=\"") + htmlAttributeEscape(href)
        + QLatin1String("\" target=\"_blank\"><img style=\"max-width:") + n
        + QLatin1String("px;max-height:") + n + QLatin1String("px;\" src=\"")
        + htmlAttributeEscape(previewSrc(previewPath)) + QLatin1String("\" ></a>");
}

QString imageDiv(const QString &href, const QString &previewPath)
{
    return QLatin1String("<div>") + imageLinkHtml(href, previewPath, 128) + QLatin1String("</div>");
}

QString renderInsSpanHtml(const char *type, const char *value)
{
    if (value)
        return smileyImgTag(smileyServerUrl(value));
    if (type)
        return smileyImgTag(QLatin1String("kikemoji/") + kikemojiFileName(type));
    return QStringLiteral("[EMOJI]");
}

bool isPlainSuffix(const QString &suffix)
{
    static const QRegularExpression rx(QStringLiteral("^[A-Za-z0-9]+$"));
    return rx.match(suffix).hasMatch();
}

} // namespace

ExportMessagesHtml::ExportMessagesHtml(
    const QDir &folder, const QString &fileName, Copies *copies)
    : TextFileExport(folder.absoluteFilePath(fileName))
    , m_folder(folder)
    , m_filesDir(folder.absoluteFilePath(QStringLiteral("files")))
    , m_copies(copies ? copies : &m_ownCopies)
{
    if (!m_filesDir.exists())
        m_filesDir.mkpath(QStringLiteral("."));
}

void ExportMessagesHtml::writeHeader()
{
    stream << "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
              "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
           << "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
           << "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
           // The page is only looked at: no script of any origin runs and no plugin loads.
           << "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; "
              "object-src 'none'\" />\n"
           << "<title>" << htmlEscape(QCoreApplication::translate("QObject", "Vintelbar"))
           << "</title>\n"
           << "<link href=\"files/style.css\" type=\"text/css\" rel=\"stylesheet\"/></head><body>\n";
}

void ExportMessagesHtml::writeFooter()
{
    stream << "</body></html>";
}

void ExportMessagesHtml::writeItem(_KikMessage *message)
{
    const qint64 secs = message->ts.isValid() ? message->ts.toSecsSinceEpoch() : 0;
    const qint64 minute = secs - ((secs % 60) + 60) % 60;
    if (m_lastMinute != minute) {
        stream << "<div class=\"dt\">"
               << htmlEscape(message->ts.toString(QStringLiteral("dd MMM yyyy @ hh:mm AP")))
               << "</div>";
        m_lastMinute = minute;
    }
    writeBubble(message);
}

void ExportMessagesHtml::writeBubble(const _KikMessage *message)
{
    stream << (message->was_me ? "<div class=\"bb2\">\n" : "<div class=\"bb1\">\n")
           << bubbleCellsHtml() << '\n';
    if (showsSenderName(message)) {
        stream << "<div class=\"handle\">"
               << emojiToHtml(htmlEscape(message->target_user->displayName()))
               << "</div><div class=\"clear\"></div>\n";
    }
    switch (messageKind(message)) {
    case MessageKind::Media:
        stream << imageDiv(mediaLink(message), message->previewPath) << '\n';
        break;
    case MessageKind::Card:
        stream << cardHtml(message) << '\n';
        break;
    case MessageKind::Text: {
        const QString text = message->render_ins.isEmpty()
            ? htmlEscape(message->body)
            : renderInsToText(message->body, message->render_ins, renderInsSpanHtml, true);
        stream << emojiToHtml(text);
        break;
    }
    }
    stream << "</div><div class=\"clear\"></div>\n";
}

QString ExportMessagesHtml::mediaLink(const _KikMessage *message)
{
    if (!fileHasContent(message->contentPath))
        return webLink(message->fileUrl());
    QString suffix = QFileInfo(message->contentPath).suffix();
    if (suffix.isEmpty()) {
        suffix = QFileInfo(QUrl(attachmentText(message, "string:file-name")).path()).suffix();
        if (!isPlainSuffix(suffix))
            suffix.clear();
    }
    return QLatin1String("files/")
        + QString::fromLatin1(QUrl::toPercentEncoding(copyAttachment(message->contentPath, suffix)));
}

QString ExportMessagesHtml::cardHtml(const _KikMessage *message)
{
    const QString &sub = message->sub_app_id;
    const auto is = [&sub](const char *name) {
        return sub.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    const QString json = attachmentText(message, "extra:jsonData");
    const QString &preview = message->previewPath;
    if (is("Image Search"))
        return imageDiv(webLink(cardJsonValue(json, CardKey::Url)), preview);
    if (is("Kik Points")) {
        if (!fileHasContent(preview))
            return QStringLiteral("[Kik Points]");
        return imageDiv(QStringLiteral("#"), preview);
    }
    if (is("Memes")) {
        const QString image = cardJsonValue(json, CardKey::Image);
        return imageDiv(image.isEmpty() ? QStringLiteral("#") : webLink(Settings::memeBase() + image),
            preview);
    }
    if (is("Stickers"))
        return imageDiv(webLink(attachmentText(message, "extra:sticker_url")), preview);
    if (is("Viral Videos")) {
        const QString link = webLink(cardJsonValue(json, CardKey::Pic));
        return QLatin1String("<div style=\"text-align:left; min-width:200px;\">\n"
                             "<div style=\"float:left;margin:5px;\">")
            + imageLinkHtml(link, preview, 64) + QLatin1String("</div>\n<div>")
            + htmlEscape(attachmentText(message, "string:title"))
            + QLatin1String("</div>\n<div class=\"clear\"></div>\n</div>");
    }
    if (is("Sketch"))
        return imageDiv(webLink(cardJsonValue(json, CardKey::Image)), preview);
    if (!fileHasContent(preview))
        return emojiToHtml(htmlEscape(QLatin1Char('[') + sub + QLatin1Char(']')));
    return imageDiv(QStringLiteral("#"), preview);
}

QString ExportMessagesHtml::copyAttachment(const QString &source, const QString &suffix)
{
    const QFileInfo info(source);
    QString name = info.fileName();
    if (info.suffix().isEmpty() && !suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    // Media sent again is common: one copy serves every message naming the file.
    const QPair<QString, QString> key(info.absoluteFilePath(), name);
    const auto copied = m_copies->names.constFind(key);
    if (copied != m_copies->names.constEnd())
        return *copied;
    qint64 &next = m_copies->nextNumber[name];
    qint64 number = next;
    const QString target = uniqueFilePath(m_filesDir.absoluteFilePath(name), number);
    const QString copy = QFileInfo(target).fileName();
    const bool made = info.isFile() && copyNewFile(source, target);
    if (made) {
        m_copied.append(target);
        m_copies->names.insert(key, copy);
    }
    // The lower numbers were taken and stay taken; this one too once it holds a copy.
    next = made ? number + 1 : number;
    return copy;
}
