#include "exportmessagespdf.h"

#include <QFileInfo>
#include <stdexcept>

namespace {

std::runtime_error cannotCreate(const QString &path)
{
    return std::runtime_error(QStringLiteral("can not create %1").arg(path).toUtf8().toStdString());
}

} // namespace

ExportMessagesPdf::ExportMessagesPdf(const QString &path)
    : printer(QPrinter::ScreenResolution)
    , m_path(path)
{
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Point);
    m_started = painter.begin(&printer);
}

ExportMessagesPdf::~ExportMessagesPdf()
{
    if (painter.painter.isActive())
        painter.painter.end();
}

void ExportMessagesPdf::beginThrow()
{
    if (!m_started)
        throw cannotCreate(m_path);
}

void ExportMessagesPdf::writeItem(_KikMessage *message)
{
    painter.drawMessage(message);
}

void ExportMessagesPdf::finish()
{
    if (!painter.end() || printer.printerState() == QPrinter::Error || QFileInfo(m_path).size() <= 0)
        throw cannotCreate(m_path);
}
