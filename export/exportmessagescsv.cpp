#include "exportmessagescsv.h"

#include "kikentity.h"

ExportMessagesCsv::ExportMessagesCsv(const QString &path)
    : TextFileExport(path)
{
}

QString csvField(const QString &value)
{
    QString out;
    out.reserve(value.size() + 2);
    bool quote = false;
    for (const QChar c : value) {
        if (c == QLatin1Char('"')) {
            out += QLatin1String("\"\"");
            quote = true;
            continue;
        }
        // A bare carriage return ends the row for most readers: quoted like a line feed.
        if (c == QLatin1Char(',') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            quote = true;
        out += c;
    }
    return quote ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

void ExportMessagesCsv::writeHeader()
{
    stream << "date" << ",send" << ",user" << ",content" << '\n';
}

void ExportMessagesCsv::writeItem(_KikMessage *message)
{
    stream << message->ts.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) << ','
           << (message->was_me ? '1' : '0') << ',';
    const QString name = exportUserName(message);
    if (!name.isNull())
        stream << csvField(name);
    stream << ',' << csvField(message->summaryText()) << '\n';
}
