#pragma once

#include "textfileexport.h"

#include <QDir>
#include <QHash>
#include <QPair>
#include <QStringList>
#include <optional>

// The messages of one chat as an XHTML page of chat bubbles. The page refers to "files/style.css"
// and the bubble pictures in "files", emoji pictures in "emoji" and smiley pictures in
// "kikemoji" of its folder (the export job copies them there) and to the smiley server; photos
// and videos are copied into "files" under free names, once however many messages name them,
// and linked from there.
//
// Everything taken from message data is escaped, attribute values separately; links taken from
// message data stay only when they are http or https URLs (else "#"); names made here are
// percent-encoded; the page forbids scripts and plugins.
class ExportMessagesHtml : public TextFileExport
{
public:
    // What the pages of one export into one folder share about its "files": the copy made of
    // each content file, and for each name asked for the number its free-name search goes on at.
    struct Copies
    {
        QHash<QPair<QString, QString>, QString> names; // (source path, name asked for) -> copy
        QHash<QString, qint64> nextNumber;
    };

    // The page fileName in folder; creates folder/files when missing. Nothing is opened yet.
    // copies is shared by the pages of one export (owned by the caller, outliving the page);
    // without it the page keeps its own.
    ExportMessagesHtml(const QDir &folder, const QString &fileName, Copies *copies = nullptr);

    void writeItem(_KikMessage *message) override;

    // Absolute paths of the attachment copies this exporter made in "files".
    const QStringList &copiedFiles() const { return m_copied; }

protected:
    void writeHeader() override;
    void writeFooter() override;

private:
    void writeBubble(const _KikMessage *message);
    QString mediaLink(const _KikMessage *message);
    QString cardHtml(const _KikMessage *message);
    // Copies source into "files" under a free name (suffix added when the source has none) and
    // returns that name; a source copied before under the same name is not copied again.
    QString copyAttachment(const QString &source, const QString &suffix);

    std::optional<qint64> m_lastMinute;
    QDir m_folder;
    QDir m_filesDir;
    QStringList m_copied;
    Copies m_ownCopies;
    Copies *m_copies;
};
