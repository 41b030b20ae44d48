/*
 * Opens the print preview on a list of messages, checks the window while it is up, then paints
 * from the same KikMsgPrinter into PDF files and reads those back. Each test hands a step to
 * withPreview(), which calls print(); inside the step, paintToPdf() calls the paint slot directly
 * with a PDF printer. Text comes back through pdftotext and a pixel colour through pdftoppm, so
 * both tools must be installed. The expected page count comes from a KikPageLayout run over the
 * sorted messages.
 */
#include "kikfixture.h"
#include "kikmsgpainter.h"
#include "kikmsgprinter.h"
#include "messagehtml.h"
#include "translation.h"
#include "whenmodal.h"

#include <QApplication>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {

QString pdfText(const QString &file)
{
    // The lone - sends the text to standard output. pdftotext ends each page with a form feed,
    // which the page count check relies on. A tool that does not start, or does not finish in 30
    // seconds, gives an empty string.
    QProcess p;
    p.start("pdftotext", { "-layout", file, "-" });
    return p.waitForFinished(30000) ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
}

// Runs step with the print preview once it is up, then closes it.
void withPreview(KikMsgPrinter &printer, const KikMessageList &messages,
    const std::function<void(QPrintPreviewDialog *)> &step)
{
    bool seen = false;
    // The hook has to be in place before print(). A failed check inside step returns from step
    // alone, so reject() still closes the dialog.
    whenModal<QPrintPreviewDialog>(&printer, [&](QPrintPreviewDialog *dialog) {
        seen = true;
        step(dialog);
        dialog->reject();
    });
    printer.print(messages);
    QVERIFY2(seen, "the print preview did not come up");
}

} // namespace

// The print preview: title, pages in message order, repeated paint requests, the empty list.
class TestKikMsgPrinter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void previewInMessageOrder();
    void emptyListGivesOneGreyPage();

private:
    QString paintToPdf(KikMsgPrinter &printer, const QString &name);

    QTemporaryDir m_dir;
};

void TestKikMsgPrinter::initTestCase()
{
    QVERIFY(installTranslation());
    setBubbleInstallDir(qEnvironmentVariable("VINTELBAR_BIN_DIR"));
}

QString TestKikMsgPrinter::paintToPdf(KikMsgPrinter &printer, const QString &name)
{
    // The form feeds of this PDF are compared with a layout made for the preview's own printer, so
    // size, margins and resolution here must break the pages at the same places.
    QPrinter pdf(QPrinter::ScreenResolution);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Point);
    const QString file = m_dir.filePath(name);
    pdf.setOutputFileName(file);
    printer.onPaintRequested(&pdf);
    return file;
}

void TestKikMsgPrinter::previewInMessageOrder()
{
    KikFixture fx;
    _KikUser *ann = fx.addUser("ann@x", "Ann");
    _KikUser *bob = fx.addUser("bob@x", "Bob");
    _KikChat *a = fx.addChat(ann);
    _KikChat *b = fx.addChat(fx.addGroup("g@groups", "Team", { ann, bob }));
    KikMessageList inA, inB;
    for (int i = 0; i < 40; ++i) {
        // Every message a new minute, alternating between the chats, long enough for pages.
        _KikMessage *m = fx.addMessage(i % 2 ? b : a, QString::number(i),
            QString("message %1 ").arg(i).repeated(i % 5 + 1), i % 3 == 0, i % 2 ? bob : nullptr);
        (i % 2 ? inB : inA) << m;
    }
    KikMessageList selected = inB + inA; // chat by chat, newest chat first: not message order
    // Now 38, 36 down to 0, then 39, 37 down to 1, so printing in the given order would fail the
    // checks below.
    std::reverse(selected.begin(), selected.end());
    KikMessageList ordered = inA + inB;
    sortMessages(ordered);

    KikMsgPrinter printer;
    withPreview(printer, selected, [&](QPrintPreviewDialog *dialog) {
        QCOMPARE(dialog->windowTitle(), QString("Print Messages"));
        auto *preview = dialog->findChild<QPrintPreviewWidget *>();
        QVERIFY(preview);
        KikPageLayout layout;
        layout.start(_KikMsgPainter::contentRect(dialog->printer()));
        for (const _KikMessage *m : ordered)
            layout.place(m);
        // Polls for up to ten seconds, as the preview may not have its pages yet.
        QTRY_COMPARE_WITH_TIMEOUT(preview->pageCount(), layout.pageNo(), 10000);
        QVERIFY(layout.pageNo() > 1);

        // The screenshot is taken only when the variable is set; the wait gives the resized
        // preview time to repaint before the grab.
        const QString docs = qEnvironmentVariable("VINTELBAR_DOCS_DIR");
        if (!docs.isEmpty()) {
            dialog->resize(900, 1000);
            preview->setViewMode(QPrintPreviewWidget::SinglePageView);
            preview->fitInView();
            QTest::qWait(200);
            dialog->grab().save(docs + "/print-preview.png");
        }

        // Paint requests start over at page 1, and the date rows come in message order.
        const QString first = pdfText(paintToPdf(printer, "first.pdf"));
        const QString second = pdfText(paintToPdf(printer, "second.pdf"));
        QCOMPARE(second, first);
        QCOMPARE(first.count('\f'), layout.pageNo());
        int at = 0;
        for (const _KikMessage *m : ordered) {
            // The search starts at the last hit, so an earlier date row cannot match, and a
            // missing one gives -1, which is below at.
            const int found = first.indexOf(m->ts.toString("dd MMM yyyy @ hh:mm AP"), at);
            QVERIFY2(found >= at, qPrintable("out of order: " + m->uid));
            at = found;
        }
    });
}

void TestKikMsgPrinter::emptyListGivesOneGreyPage()
{
    KikMsgPrinter printer;
    withPreview(printer, {}, [&](QPrintPreviewDialog *dialog) {
        auto *preview = dialog->findChild<QPrintPreviewWidget *>();
        QVERIFY(preview);
        QTRY_COMPARE_WITH_TIMEOUT(preview->pageCount(), 1, 10000);
        const QString file = paintToPdf(printer, "empty.pdf");
        // simplified() drops the layout spaces and the form feed; the lone 1 is the page's whole
        // text.
        QCOMPARE(pdfText(file).simplified(), QString("1"));
        QProcess render;
        // With -singlefile the picture is named empty.png, without a page number.
        render.start("pdftoppm", { "-png", "-r", "20", "-singlefile", file, m_dir.filePath("empty") });
        QVERIFY(render.waitForFinished(30000));
        const QImage page(m_dir.filePath("empty.png"));
        QVERIFY(!page.isNull());
        QCOMPARE(QColor(page.pixel(page.width() / 2, page.height() / 2)), QColor(238, 238, 238));
    });
}

QTEST_MAIN(TestKikMsgPrinter)
#include "tst_kikmsgprinter.moc"
