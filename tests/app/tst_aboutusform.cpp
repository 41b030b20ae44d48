#include "aboutusform.h"
#include "messagebox.h"
#include "translation.h"

#include <QDate>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

class TestAboutUsForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(installTranslation()); }
    void showsProductVersionNoticeAndLink();
    void okAccepts();
    void emptyHomePageGivesNoLink();
};

void TestAboutUsForm::showsProductVersionNoticeAndLink()
{
    qputenv("VINTELBAR_COPYRIGHT_NOTICE", "Copyright %1 Maker");
    // The trailing slash must be gone from both the link target and the visible text.
    qputenv("VINTELBAR_HOME_PAGE", "http://home.test/");
    AboutUsForm form;
    QCOMPARE(form.size(), QSize(400, 194));
    QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!styleSheet().isEmpty());
    QCOMPARE(form.styleSheet(), styleSheet());
    QCOMPARE(form.findChild<QLabel *>("lbTitle")->text(), QStringLiteral("About"));
    QCOMPARE(form.findChild<QLabel *>("lbProduct")->text(), QStringLiteral("Vintelbar v3.1.02"));
    QCOMPARE(form.findChild<QLabel *>("lbCopyRight")->text(),
        QStringLiteral("Copyright %1 Maker").arg(QDate::currentDate().year()));
    auto *home = form.findChild<QLabel *>("lbHomePage");
    QVERIFY(home->openExternalLinks());
    QCOMPARE(home->text(), QStringLiteral("<a href=\"http://home.test\">http://home.test</a>"));

    auto *view = form.findChild<QGraphicsView *>("picApp");
    QCOMPARE(view->geometry(), QRect(20, 40, 64, 64));
    QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(view->scene());
    const auto items = view->scene()->items();
    // QCOMPARE leaves the test on a mismatch, so items.first() below is never reached with an
    // empty list.
    QCOMPARE(items.size(), 1);
    auto *pixmap = qgraphicsitem_cast<QGraphicsPixmapItem *>(items.first());
    QVERIFY(pixmap);
    QCOMPARE(pixmap->pixmap().height(), 64);

    // The picture is really painted: the middle of its view is the white speech bubble.
    form.show();
    // For the view at (20, 40) sized 64 by 64, the sampled centre is (51, 71).
    const QImage shot = form.grab().toImage();
    QCOMPARE(QColor(shot.pixel(view->geometry().center())), QColor(Qt::white));
    if (qEnvironmentVariableIsSet("VINTELBAR_ABOUT_SHOT"))
        shot.save(qEnvironmentVariable("VINTELBAR_ABOUT_SHOT"));
    qunsetenv("VINTELBAR_COPYRIGHT_NOTICE");
    qunsetenv("VINTELBAR_HOME_PAGE");
}

void TestAboutUsForm::okAccepts()
{
    AboutUsForm form;
    // Queued before exec(), which blocks: the click runs once the dialog's own event loop starts.
    QTimer::singleShot(0, &form, [&form] {
        QTest::mouseClick(form.findChild<QPushButton *>("btnOK"), Qt::LeftButton);
    });
    QCOMPARE(form.exec(), int(QDialog::Accepted));
}

void TestAboutUsForm::emptyHomePageGivesNoLink()
{
    // The variable is set but empty, which is a different state from being unset.
    qputenv("VINTELBAR_HOME_PAGE", "");
    AboutUsForm form;
    QCOMPARE(form.findChild<QLabel *>("lbHomePage")->text(), QString());
    qunsetenv("VINTELBAR_HOME_PAGE");
}

QTEST_MAIN(TestAboutUsForm)
#include "tst_aboutusform.moc"
