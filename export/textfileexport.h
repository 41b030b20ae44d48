#pragma once

#include "absformatexport.h"

#include <QFile>
#include <QTextStream>

// Base of the exporters that write one UTF-8 text file through a stream (text, CSV, HTML).
// beginThrow opens the file (truncating it) and writes the header; finish writes the footer,
// flushes and closes, and throws when anything did not reach the file.
class TextFileExport : public AbsFormatExport<_KikMessage>
{
public:
    // path names the file; nothing is opened yet.
    explicit TextFileExport(const QString &path);
    ~TextFileExport() override;

    void beginThrow() override;
    void finish() override;

protected:
    virtual void writeHeader() { }
    virtual void writeFooter() { }

    QFile file;
    QTextStream stream;

private:
    void checkThrow();
};
