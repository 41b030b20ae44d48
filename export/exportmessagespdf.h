#pragma once

#include "absformatexport.h"
#include "kikmsgpainter.h"

#include <QPrinter>

// The messages of one chat as a PDF file drawn exactly like the printout: an A4 PDF printer with
// margins of 20 points under the page painter. The file is created by the constructor;
// beginThrow throws "can not create <path>" when it could not be, finish when the file could not
// be completed.
class ExportMessagesPdf : public AbsFormatExport<_KikMessage>
{
public:
    explicit ExportMessagesPdf(const QString &path);
    ~ExportMessagesPdf() override;

    void beginThrow() override;
    void writeItem(_KikMessage *message) override;
    void finish() override;

private:
    QPrinter printer;
    _KikMsgPainter painter;
    QString m_path;
    bool m_started = false;
};
