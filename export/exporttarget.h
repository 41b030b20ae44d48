#pragma once

#include <QString>
#include <optional>

// What the save dialog's choice means for an export.
struct ExportTarget
{
    unsigned format = 0; // an ExportFormat
    QString path; // the file (text, CSV) or the folder (PDF, HTML) to write
};

// The save dialog's file types in their order: text, doc, CSV, PDF, HTML. Untranslated; the
// window passes each through its translation.
inline constexpr const char *kExportFilters[] = { "Text Files(*.txt)", "Doc Files(*.doc)",
    "CSV Files(*.csv)", "PDF Files(*.pdf)", "HTML Files(*.html)" };

// The format and output of the chosen name under the file type at filterIndex (into
// kExportFilters): text, doc and CSV append their suffix when the name has none; PDF and HTML
// name a folder: the name's folder joined with its part before the first dot (the whole name
// when it has no suffix), then "-pdf" or "-html". None for an index outside the list.
std::optional<ExportTarget> exportTarget(int filterIndex, const QString &name);
