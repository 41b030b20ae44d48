#pragma once

#include <QString>

struct _KikMessage;

// One export format: open the output, write one item at a time, finish. Calling order:
// construct, beginThrow once, writeItem once per item, finish once, destroy. After a failure the
// caller destroys the exporter without calling finish. Each method throws std::runtime_error
// (UTF-8 text) when the output cannot be opened or written; an exporter never reports success
// for output that did not reach its file.
template <class T> class AbsFormatExport
{
public:
    virtual ~AbsFormatExport() = default;
    virtual void beginThrow() = 0;
    virtual void writeItem(T *item) = 0;
    // Completes the output (flushed and closed); throws when that fails.
    virtual void finish() = 0;
};

// The format code passed from the window to the export job.
enum ExportFormat : unsigned {
    ExportTxt = 0, // one text file (also for ".doc")
    ExportCsv = 1, // one CSV file
    ExportPdf = 2, // a folder with one PDF file per chat
    ExportHtml = 3, // a folder with one HTML file per chat and its asset folders
};

// The name a text or CSV row gives a message: none (null) without a chat or chat user; the
// writer's display name for a group chat with a known writer; else the chat user's display
// name (the partner, or the group itself).
QString exportUserName(const _KikMessage *message);
