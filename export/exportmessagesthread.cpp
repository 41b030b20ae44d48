#include "exportmessagesthread.h"

#include "common.h"
#include "copynewfile.h"
#include "exportmessagescsv.h"
#include "exportmessageshtml.h"
#include "exportmessagespdf.h"
#include "exportmessagestxt.h"
#include "jobreporter.h"
#include "messagehtml.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

using Exporter = std::unique_ptr<AbsFormatExport<_KikMessage>>;

// name cut (between characters) so that its UTF-8 form has at most maxBytes bytes.
QString cutToBytes(const QString &name, int maxBytes)
{
    // Each step drops the last unit, and the high surrogate it then ends with; no step splits a
    // pair, so the bytes of what is dropped are counted alone instead of encoding the rest again.
    const QStringView view(name);
    qsizetype bytes = view.toUtf8().size();
    qsizetype end = view.size();
    while (bytes > maxBytes && end > 0) {
        qsizetype cut = end - 1;
        if (cut > 0 && view.at(cut - 1).isHighSurrogate())
            --cut;
        bytes -= view.sliced(cut, end - cut).toUtf8().size();
        end = cut;
    }
    return name.left(end);
}

// Renames from over an existing file at to in one step.
bool renameOver(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

ExportMessagesThread::ExportMessagesThread(KikMessageList messages, const QString &path,
    unsigned format, JobReporter *form, QObject *parent)
    : QThread(parent)
    , messages(std::move(messages))
    , path(path)
    , format(format)
    , form(form)
{
}

ExportMessagesThread::~ExportMessagesThread() = default;

QString ExportMessagesThread::chatFileName(
    const _KikChat *chat, const QString &suffix, UsedFileNames &used)
{
    static const QRegularExpression marks(QStringLiteral("[\\t\\n\\r\\x{202A}\\x{00A0}\\x{202C}]"));
    QString base;
    if (chat && chat->user) {
        QString name = chat->user->displayName();
        name.remove(marks);
        const QString valid = validFileName(name + suffix);
        if (valid.endsWith(suffix) && isPlainName(valid))
            base = valid.chopped(suffix.size());
    }
    if (base.trimmed().isEmpty() || base.startsWith(QLatin1Char('.')))
        base = QStringLiteral("unknown-chat");
    // The numbers below next gave names already taken, and taken names stay taken.
    int &next = used.nextNumber(base, suffix);
    for (int n = next;; ++n) {
        const QString tag = n ? QStringLiteral("(%1)").arg(n) : QString();
        const int room = 255 - int(tag.toUtf8().size() + suffix.toUtf8().size());
        const QString candidate = cutToBytes(base, room) + tag + suffix;
        if (!used.contains(candidate)) {
            used.add(candidate);
            next = n + 1;
            return candidate;
        }
    }
}

void ExportMessagesThread::run()
{
    form->postUpdateProgress(tr("IDS_EXPORTING_MESSAGES_TO_FILE"), -1, QString());
    m_total = int(messages.size());
    try {
        if (format == ExportTxt || format == ExportCsv)
            exportFileThrow();
        else if (format == ExportPdf || format == ExportHtml)
            exportFolderThrow();
        else
            throw std::runtime_error("not support export format.");
        commitThrow();
        form->postSucceed(tr("IDS_SUC_EXPORT_%1_MMS").arg(m_count));
    } catch (int) {
        rollBack();
    } catch (const std::exception &e) {
        rollBack();
        form->postErrorOccurred(QString::fromUtf8(e.what()));
    }
}

void ExportMessagesThread::progress()
{
    if (form->cancelled)
        throw -1;
}

void ExportMessagesThread::countMessage()
{
    ++m_count;
    const int percent = int(m_count * 100.0 / m_total);
    // Reported once per percent (and at the end): a report per message would flood the
    // window's event queue on large exports.
    if (percent != m_lastPercent || m_count == m_total) {
        m_lastPercent = percent;
        form->postUpdateProgress(
            QString(), percent, tr("Messages: %1/%2").arg(m_count).arg(m_total));
    }
}

QString ExportMessagesThread::temporaryName(const QString &folder)
{
    for (;;) {
        const QString name = QDir(folder).absoluteFilePath(QStringLiteral(".vintelbar-export-%1.part")
                .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
        if (!QFileInfo::exists(name))
            return name;
    }
}

void ExportMessagesThread::exportFileThrow()
{
    sortMessages(messages);
    Exporter exporter;
    try {
        for (_KikMessage *message : std::as_const(messages)) {
            progress();
            if (!message->chat)
                continue;
            countMessage();
            if (!exporter) {
                const QString temp = temporaryName(QFileInfo(path).absolutePath());
                if (format == ExportTxt)
                    exporter = std::make_unique<ExportMessagesTxt>(temp);
                else
                    exporter = std::make_unique<ExportMessagesCsv>(temp);
                m_pending.append({ temp, path });
                exporter->beginThrow();
            }
            exporter->writeItem(message);
        }
        if (exporter)
            exporter->finish();
    } catch (...) {
        exporter.reset(); // closed before anything is deleted
        throw;
    }
}

void ExportMessagesThread::exportFolderThrow()
{
    if (!QFileInfo::exists(path)) {
        if (!QDir().mkpath(path))
            throw std::runtime_error(QStringLiteral("can not create %1").arg(path).toUtf8().toStdString());
        m_createdDirs.append(path);
    }
    // Grouped explicitly: chats by ascending id, each chat's messages in message order, so that
    // every chat gets exactly one file.
    QMap<qint64, QPair<const _KikChat *, KikMessageList>> chats;
    for (_KikMessage *message : std::as_const(messages)) {
        if (!message->chat)
            continue;
        auto &entry = chats[message->chat->_id];
        entry.first = message->chat;
        entry.second.append(message);
    }
    const bool html = format == ExportHtml;
    const QString suffix = html ? QStringLiteral(".html") : QStringLiteral(".pdf");
    UsedFileNames used;
    ExportMessagesHtml::Copies copies; // one copy of a content file for all pages
    for (auto it = chats.begin(); it != chats.end(); ++it) {
        KikMessageList &list = it.value().second;
        sortMessages(list);
        progress();
        const QString target
            = QDir(path).absoluteFilePath(chatFileName(it.value().first, suffix, used));
        const QString temp = temporaryName(path);
        m_pending.append({ temp, target });
        Exporter exporter;
        ExportMessagesHtml *htmlExporter = nullptr;
        if (html) {
            if (it == chats.begin())
                copyAssets();
            htmlExporter
                = new ExportMessagesHtml(QDir(path), QFileInfo(temp).fileName(), &copies);
            exporter.reset(htmlExporter);
        } else {
            exporter = std::make_unique<ExportMessagesPdf>(temp);
        }
        try {
            exporter->beginThrow();
            for (_KikMessage *message : std::as_const(list)) {
                progress();
                countMessage();
                exporter->writeItem(message);
            }
            exporter->finish();
        } catch (...) {
            if (htmlExporter)
                m_createdFiles += htmlExporter->copiedFiles();
            exporter.reset(); // closed before anything is deleted
            throw;
        }
        if (htmlExporter)
            m_createdFiles += htmlExporter->copiedFiles();
    }
}

void ExportMessagesThread::copyAssets()
{
    const QDir out(path);
    if (!out.exists(QStringLiteral("files"))) {
        out.mkpath(QStringLiteral("files"));
        m_createdDirs.append(out.absoluteFilePath(QStringLiteral("files")));
    }
    copyFolder(QStringLiteral("kikbb"), QStringLiteral("files"));
    copyFolder(QStringLiteral("emoji"), QStringLiteral("emoji"));
    copyFolder(QStringLiteral("kikemoji"), QStringLiteral("kikemoji"));
}

void ExportMessagesThread::copyFolder(const QString &name, const QString &into)
{
    const QDir source(QDir(bubbleInstallDir()).absoluteFilePath(name));
    if (!source.exists())
        return;
    const QDir out(path);
    if (!out.exists(into)) {
        out.mkpath(into);
        m_createdDirs.append(out.absoluteFilePath(into));
    }
    const QDir target(out.absoluteFilePath(into));
    for (const QFileInfo &file : source.entryInfoList(QDir::Files, QDir::Name)) {
        progress();
        const QString to = target.absoluteFilePath(file.fileName());
        // An existing copy is kept: a file of an earlier export is never replaced.
        if (copyNewFile(file.absoluteFilePath(), to))
            m_createdFiles.append(to);
    }
}

void ExportMessagesThread::commitThrow()
{
    // A file of an earlier export under a target's name is renamed aside and kept until every
    // new file is in place: when a later rename fails, the ones before it are undone and the
    // earlier export is whole again.
    struct Done
    {
        QString target;
        QString aside; // empty when the target did not exist
    };
    QList<Done> done;
    const auto putBack = [&done] {
        for (auto d = done.crbegin(); d != done.crend(); ++d) {
            const bool restored
                = d->aside.isEmpty() ? QFile::remove(d->target) : renameOver(d->aside, d->target);
            if (!restored)
                qWarning(
                    "ExportMessagesThread: %s could not be restored.", qUtf8Printable(d->target));
        }
    };
    const auto failOn = [&putBack](const QString &target) {
        putBack();
        throw std::runtime_error(
            QStringLiteral("can not create %1").arg(target).toUtf8().toStdString());
    };

    for (const auto &[temp, target] : std::as_const(m_pending)) {
        const QFileInfo existing(target);
        QString aside;
        if (existing.isSymLink() || existing.exists()) {
            // Only a file (or a link, which the rename replaces) gives way to the new file.
            aside = temp + QStringLiteral(".old");
            if ((existing.isDir() && !existing.isSymLink()) || QFileInfo(aside).isSymLink()
                || QFileInfo::exists(aside) || !renameOver(target, aside))
                failOn(target);
        }
        if (!renameOver(temp, target)) {
            if (!aside.isEmpty())
                renameOver(aside, target);
            failOn(target);
        }
        done.append({ target, aside });
    }
    for (const Done &d : std::as_const(done)) {
        if (!d.aside.isEmpty())
            QFile::remove(d.aside);
    }
    m_pending.clear();
}

void ExportMessagesThread::rollBack()
{
    for (const auto &pending : std::as_const(m_pending))
        QFile::remove(pending.first);
    m_pending.clear();
    for (const QString &file : std::as_const(m_createdFiles))
        QFile::remove(file);
    m_createdFiles.clear();
    // The outermost folder first: removing it takes the ones inside along.
    for (const QString &dir : std::as_const(m_createdDirs)) {
        if (QFileInfo::exists(dir))
            removeDir(dir);
    }
    m_createdDirs.clear();
}
