/*
 * Opens, fills and closes one text file for a derived exporter that writes its header, body and
 * footer through the shared stream, turning stream and file errors into exceptions.
 */
#include "textfileexport.h"

#include <stdexcept>

TextFileExport::TextFileExport(const QString &path)
    : file(path)
{
}

TextFileExport::~TextFileExport()
{
    // Whatever the stream still buffers goes out before the file closes.
    stream.flush();
    stream.setDevice(nullptr);
}

void TextFileExport::beginThrow()
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(file.errorString().toUtf8().toStdString());
    stream.setDevice(&file);
    stream.setEncoding(QStringConverter::Utf8);
    writeHeader();
}

void TextFileExport::finish()
{
    // The first check sees what the stream could not write, the second what the file's own flush
    // in close() could not.
    writeFooter();
    stream.flush();
    checkThrow();
    file.close();
    checkThrow();
}

void TextFileExport::checkThrow()
{
    if (stream.status() != QTextStream::Ok || file.error() != QFileDevice::NoError) {
        const QString reason = file.error() != QFileDevice::NoError
            ? file.errorString()
            : QStringLiteral("can not write %1").arg(file.fileName());
        throw std::runtime_error(reason.toUtf8().toStdString());
    }
}
