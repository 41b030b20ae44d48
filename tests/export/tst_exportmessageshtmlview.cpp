#include "absformatexport.h"
#include "exportmessageshtml.h"
#include "exportmessagesthread.h"
#include "hostilechat.h"
#include "loopbackhttpserver.h"
#include "messagehtml.h"
#include "pagescript.h"
#include "recordingreporter.h"
#include "translation.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QWebEngineProfile>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QtTest>

namespace {

// Every request the page makes, and every script dialog it opens.
class Recorder : public QWebEngineUrlRequestInterceptor
{
public:
    void interceptRequest(QWebEngineUrlRequestInfo &info) override { urls << info.requestUrl(); }
    QList<QUrl> urls;
};

class RecordingPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    QStringList alerts;

protected:
    void javaScriptAlert(const QUrl &, const QString &msg) override { alerts << msg; }
    bool javaScriptConfirm(const QUrl &, const QString &msg) override
    {
        alerts << msg;
        return false;
    }
};

} // namespace

// The exported page in a web view: with scripts allowed nothing of the message data runs and
// nothing is fetched but the export's own files and the smiley server's pictures; an ordinary
// chat shows every picture it holds.
class TestExportMessagesHtmlView : public QObject
{
    Q_OBJECT

private slots:
    void nothingRunsNothingLeaks();
    void ordinaryChatShowsEveryPicture();
};

void TestExportMessagesHtmlView::nothingRunsNothingLeaks()
{
    LoopbackHttpServer smileys;
    QVERIFY(smileys.isListening());
    qputenv("VINTELBAR_SMILEY_BASE", smileys.baseUrl().toUtf8());
    qputenv("VINTELBAR_MEME_BASE", "http://memes.test");

    QTemporaryDir dir;
    HostileChat chat(dir.path());
    const QDir out(dir.filePath("out"));
    QDir().mkpath(out.path());
    // The style sheet and bubble pictures, as the export job copies them.
    const QDir kikbb(qEnvironmentVariable("VINTELBAR_BIN_DIR") + "/kikbb");
    QDir().mkpath(out.filePath("files"));
    for (const QString &name : kikbb.entryList(QDir::Files))
        QFile::copy(kikbb.filePath(name), out.filePath("files/" + name));
    {
        ExportMessagesHtml page(out, "chat.html");
        page.beginThrow();
        for (_KikMessage *m : chat.messages)
            page.writeItem(m);
        page.finish();
    }

    Recorder recorder;
    QWebEngineProfile profile;
    profile.setUrlRequestInterceptor(&recorder);
    auto *page = new RecordingPage(&profile);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    QWebEngineView view;
    view.setPage(page);
    view.resize(700, 900);
    view.show();
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    view.load(QUrl::fromLocalFile(out.filePath("chat.html")));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
    QVERIFY(loaded.at(0).at(0).toBool());
    // The smiley picture arrives from the loopback server; give the other pictures time too.
    QTRY_VERIFY_WITH_TIMEOUT(!smileys.requests().isEmpty(), 10000);
    QTest::qWait(500);

    QCOMPARE(page->alerts, QStringList());
    for (const QUrl &url : recorder.urls) {
        const bool local = url.isLocalFile() && url.toLocalFile().startsWith(dir.path());
        const bool smiley = url.toString().startsWith(smileys.baseUrl() + "/smileys/");
        QVERIFY2(local || smiley, qPrintable("fetched " + url.toString()));
    }
    for (const LoopbackHttpServer::Request &r : smileys.requests())
        QVERIFY(r.path().startsWith("/smileys/"));
    delete page;
}

// A group chat as the export job writes it, opened in a web view: the style sheet, the emoji, the
// smiley and the photo all show, and each message of the others names its sender. With
// VINTELBAR_DOCS_DIR set, the page is saved there as a picture.
void TestExportMessagesHtmlView::ordinaryChatShowsEveryPicture()
{
    QVERIFY(installTranslation());
    setBubbleInstallDir(qEnvironmentVariable("VINTELBAR_BIN_DIR"));
    QTemporaryDir dir;
    // A photo of the lake: sky over water.
    QImage lake(320, 240, QImage::Format_RGB32);
    lake.fill(QColor(150, 200, 240));
    QPainter(&lake).fillRect(0, 150, 320, 90, QColor(40, 100, 160));
    const QString photo = dir.filePath("IMG_0042.jpg");
    QVERIFY(lake.save(photo, "JPEG"));

    KikFixture fx;
    _KikUser *ann = fx.addUser("ann@x", "Ann");
    _KikUser *bob = fx.addUser("bob@x", "Bob");
    _KikChat *chat = fx.addChat(fx.addGroup("hikers@groups", "Hikers", { ann, bob }));
    const auto add = [&](const QString &body, _KikUser *writer, int minute) {
        _KikMessage *m = fx.addMessage(
            chat, QString::number(chat->messages.size() + 1), body, writer == nullptr, writer);
        m->ts = QDateTime(QDate(2016, 3, 12), QTime(8, 30), Qt::UTC).addSecs(60 * minute);
        return m;
    };
    add("Morning! Are we still on for the lake on Saturday? " + QString::fromUcs4(U"\U0001F604"),
        ann, 0);
    add("Yes! I will bring the boat and some sandwiches", nullptr, 0);
    _KikMessage *shot = add(QString(), bob, 2);
    shot->app_id = "com.kik.ext.camera";
    shot->contentPath = photo;
    shot->previewPath = photo;
    // The body holds the smiley as one character; its record spans the ":)" it stands for.
    add(QString("Great shot ") + QChar(0x263A) + " see you there", ann, 3)->render_ins
        = renderInsRecord(11, 13, ":)");

    const QString out = dir.filePath("out");
    RecordingReporter reporter;
    ExportMessagesThread job(chat->messages, out, ExportHtml, &reporter);
    job.start();
    QVERIFY2(job.wait(kWindowWaitMs), "the export did not end within the window tests' wait");
    QCOMPARE(reporter.texts(RecordingReporter::Succeed),
        QStringList { "Successfully exported 4 Messages." });

    QWebEngineView view;
    view.resize(700, 440);
    view.show();
    QSignalSpy loaded(view.page(), &QWebEnginePage::loadFinished);
    view.load(QUrl::fromLocalFile(out + "/Hikers.html"));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kWindowWaitMs);
    QVERIFY(loaded.at(0).at(0).toBool());
    QWebEnginePage *page = view.page();
    QCOMPARE(missingPictures(page), QString());
    // The emoji and the smiley from the export's folders; the photo's preview, linked to its
    // copy in the export.
    QCOMPARE(runInPage(page,
                 "Array.from(document.images).map(i => i.getAttribute('src').split('/')"
                 ".slice(-2).join('/')).join(' ')")
                 .toString(),
        QString("emoji/1F604.png %1/IMG_0042.jpg kikemoji/3a29.png")
            .arg(QDir(dir.path()).dirName()));
    QCOMPARE(runInPage(page, "document.images[1].parentNode.getAttribute('href')").toString(),
        QString("files/IMG_0042.jpg"));
    QCOMPARE(runInPage(page,
                 "Array.from(document.querySelectorAll('.handle')).map(h => h.textContent)"
                 ".join(' ')")
                 .toString(),
        QString("Ann Bob Ann"));
    // The style sheet is in force: bubbles of others on the left, the own one on the right.
    QCOMPARE(runInPage(page,
                 "Array.from(document.querySelectorAll('.bb1, .bb2'))"
                 ".map(b => getComputedStyle(b).cssFloat).join(' ')")
                 .toString(),
        QString("left right left left"));

    const QString docs = qEnvironmentVariable("VINTELBAR_DOCS_DIR");
    if (!docs.isEmpty()) {
        QTest::qWait(500);
        QVERIFY(view.grab().save(docs + "/html-export.png"));
    }
}

QTEST_MAIN(TestExportMessagesHtmlView)
#include "tst_exportmessageshtmlview.moc"
