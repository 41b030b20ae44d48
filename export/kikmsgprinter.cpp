/*
 * Shows messages in a modal print preview. print keeps the sorted list in the member and runs the
 * dialog, whose paintRequested signal calls onPaintRequested to draw that list, possibly several
 * times while the dialog is open.
 */
#include "kikmsgprinter.h"

#include "kikmsgpainter.h"

#include <QPrintPreviewDialog>
#include <QPrinter>

KikMsgPrinter::KikMsgPrinter(QObject *parent)
    : QObject(parent)
{
}

KikMsgPrinter::~KikMsgPrinter() = default;

void KikMsgPrinter::print(KikMessageList list)
{
    messages = list;
    sortMessages(messages);

    QPrinter printer(QPrinter::ScreenResolution);
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setOutputFormat(QPrinter::NativeFormat);
    if (!printer.isValid())
        printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Point);

    // The dialog keeps a pointer to the printer, so the printer is declared first and destroyed
    // last.
    QPrintPreviewDialog dialog(&printer);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setModal(true);
    dialog.setWindowTitle(tr("IDS_PRINT_MESSAGES"));
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, &KikMsgPrinter::onPaintRequested);
    dialog.exec();
}

void KikMsgPrinter::onPaintRequested(QPrinter *printer)
{
    // A fresh painter for every request: each rendering starts at page 1 with a date row.
    _KikMsgPainter painter;
    if (!painter.begin(printer))
        return;
    // The painter's layout continues from the previous message, so the sorted order matters here.
    for (const _KikMessage *message : std::as_const(messages))
        painter.drawMessage(message);
    painter.end();
}
