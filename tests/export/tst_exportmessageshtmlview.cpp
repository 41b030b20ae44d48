#include "exportmessageshtml.h"
#include "hostilechat.h"
#include "loopbackhttpserver.h"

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

// The exported page in a web view with scripts allowed: nothing of the message data runs and
// nothing is fetched but the export's own files and the smiley server's pictures.
class TestExportMessagesHtmlView : public QObject
{
    Q_OBJECT

private slots:
    void nothingRunsNothingLeaks();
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

    const QString docs = qEnvironmentVariable("VINTELBAR_DOCS_DIR");
    if (!docs.isEmpty())
        view.grab().save(docs + "/html-export.png");
    delete page;
}

QTEST_MAIN(TestExportMessagesHtmlView)
#include "tst_exportmessageshtmlview.moc"
