/*
 * Maps a file type index and a chosen name to an export format and an output path.
 */
#include "exporttarget.h"

#include "absformatexport.h"

#include <QDir>
#include <QFileInfo>

std::optional<ExportTarget> exportTarget(int filterIndex, const QString &name)
{
    // Indexed by the dialog's filter index, so the order must match kExportFilters; "doc" is
    // written as plain text.
    static const struct
    {
        unsigned format;
        const char *suffix;
    } kinds[] = { { ExportTxt, "txt" }, { ExportTxt, "doc" }, { ExportCsv, "csv" },
        { ExportPdf, "pdf" }, { ExportHtml, "html" } };
    if (filterIndex < 0 || filterIndex >= int(std::size(kinds)))
        return std::nullopt;
    const auto &kind = kinds[filterIndex];
    const QFileInfo info(name);
    ExportTarget target { kind.format, name };
    if (kind.format == ExportPdf || kind.format == ExportHtml) {
        // "/a/my.chat.pdf" gives "/a/my-pdf", while "chat" without a suffix gives "chat-pdf".
        if (!info.suffix().isEmpty())
            target.path = QDir(info.path()).filePath(info.baseName());
        target.path += QLatin1Char('-') + QLatin1String(kind.suffix);
    } else if (info.suffix().isEmpty()) {
        target.path += QLatin1Char('.') + QLatin1String(kind.suffix);
    }
    return target;
}
