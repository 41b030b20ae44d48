/*
 * Turns each message into one row of padded columns on the base class's stream, under a header row
 * with the same widths.
 */
#include "exportmessagestxt.h"

#include "kikentity.h"

#include <QLocale>

ExportMessagesTxt::ExportMessagesTxt(const QString &path)
    : TextFileExport(path)
{
}

void ExportMessagesTxt::writeHeader()
{
    stream.setFieldAlignment(QTextStream::AlignLeft);
    stream.setFieldWidth(30);
    stream << "Date";
    stream.setFieldWidth(6);
    stream << "Flag";
    stream.setFieldWidth(40);
    stream << "Name";
    stream.setFieldWidth(0);
    stream << "Message" << '\n';
}

void ExportMessagesTxt::writeItem(_KikMessage *message)
{
    // "A\r\nB" comes out as "A B": with the carriage return gone, the line feed alone becomes a
    // space.
    QString text = message->summaryText();
    text.remove(QLatin1Char('\r'));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    stream.setFieldWidth(30);
    stream << QLocale::system().toString(message->ts, QLocale::ShortFormat);
    stream.setFieldWidth(6);
    stream << (message->was_me ? "To" : "From");
    stream.setFieldWidth(40);
    stream << exportUserName(message);
    // A field width stays in force for later values, so it is cleared before the text and the line
    // end.
    stream.setFieldWidth(0);
    stream << text << '\n';
}
