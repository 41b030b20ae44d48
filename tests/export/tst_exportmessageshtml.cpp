#include "exportmessageshtml.h"
#include "hostilechat.h"
#include "messagehtml.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

namespace {

// python3's html.parser over the page: every element and attribute that is not the exporter's
// own, and every link that is none of http(s), "files/..." and "#", one line each.
QString foreignMarkup(const QString &file)
{
    static const char *script = R"py(
import sys, html.parser
allowed = {
    'html': {'xmlns'}, 'head': set(), 'meta': {'http-equiv', 'content'}, 'title': set(),
    'link': {'href', 'type', 'rel'}, 'body': set(), 'br': set(),
    'div': {'class', 'style'}, 'a': {'href', 'target'},
    'img': {'src', 'style', 'width', 'height'},
}
styles = {'text-align:left; min-width:200px;', 'float:left;margin:5px;', 'vertical-align:top;',
          'max-width:128px;max-height:128px;', 'max-width:64px;max-height:64px;'}
class Check(html.parser.HTMLParser):
    def handle_starttag(self, tag, attrs):
        if tag not in allowed:
            print('element', tag)
            return
        for name, value in attrs:
            if name not in allowed[tag]:
                print('attribute', tag, name, value)
            elif name == 'style' and value not in styles:
                print('style', value)
            elif name == 'href' and not (value == '#' or value.startswith('files/')
                    or value.startswith('http://') or value.startswith('https://')):
                print('href', value)
            elif name == 'src' and ':' in value.split('/')[0] and not (
                    value.startswith('file:///') or value.startswith('http://')):
                print('src', value)
    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
Check().feed(open(sys.argv[1], encoding='utf-8').read())
)py";
    QProcess python;
    python.start("python3", { "-c", script, file });
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        return "python3 failed: " + QString::fromUtf8(python.readAllStandardError());
    return QString::fromUtf8(python.readAllStandardOutput());
}

} // namespace

// The HTML page of one chat: hostile data stays text, links stay safe, attachments are copied
// under free names, and the page's pieces come out as the chat view draws them.
class TestExportMessagesHtml : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostileDataStaysText();
    void pagePieces();
    void attachmentsCopiedUnderFreeNames();
    void unopenablePageThrows();

private:
    QString exportChat(const QString &folder, const KikMessageList &messages);

    QTemporaryDir m_dir;
    QString m_page;
    QString m_html;
};

QString TestExportMessagesHtml::exportChat(const QString &folder, const KikMessageList &messages)
{
    QDir().mkpath(folder);
    ExportMessagesHtml page(QDir(folder), "chat.html");
    page.beginThrow();
    for (_KikMessage *m : messages)
        page.writeItem(m);
    page.finish();
    return QDir(folder).filePath("chat.html");
}

void TestExportMessagesHtml::initTestCase()
{
    qputenv("VINTELBAR_SMILEY_BASE", "http://smileys.test");
    qputenv("VINTELBAR_MEME_BASE", "http://memes.test");
    static HostileChat chat(m_dir.path());
    m_page = exportChat(m_dir.filePath("out"), chat.messages);
    QFile f(m_page);
    QVERIFY(f.open(QIODevice::ReadOnly));
    m_html = QString::fromUtf8(f.readAll());
}

void TestExportMessagesHtml::hostileDataStaysText()
{
    QCOMPARE(foreignMarkup(m_page), QString());
    QVERIFY(m_html.contains("&lt;script&gt;alert(2)&lt;/script&gt; &amp; more<br/>second line"));
    // No script of any origin runs, however the page is opened.
    QVERIFY(m_html.contains("<meta http-equiv=\"Content-Security-Policy\" content=\"script-src "
                            "'none'; object-src 'none'\" />"));
    QVERIFY(!m_html.contains("javascript:", Qt::CaseInsensitive));
    QVERIFY(!m_html.contains("data:text", Qt::CaseInsensitive));
    // A card's link to a local file goes nowhere.
    QVERIFY(!m_html.contains("/etc/passwd"));
}

void TestExportMessagesHtml::pagePieces()
{
    // One date divider per new minute: the fixture's messages are a minute apart.
    QCOMPARE(m_html.count("<div class=\"dt\">"),
        m_html.count("<div class=\"bb1\">") + m_html.count("<div class=\"bb2\">"));
    QVERIFY(m_html.contains("<div class=\"dt\">01 Jan 2015 @ 12:01 AM</div><div class=\"bb1\">"));
    QVERIFY(m_html.contains("<div class=\"bb2\">"));
    // The writer's name of a received group message, escaped.
    QVERIFY(m_html.contains("<div class=\"handle\">x\" onerror=\"alert(1)\" &lt;img src=x "
                            "onerror=alert(1)&gt;</div>"));
    QVERIFY(m_html.contains("<img src=\"emoji/1F604.png\" style=\"vertical-align:top;\" />"));
    // Smileys: a value from the smiley server (percent-encoded), a type from kikemoji/.
    QVERIFY(m_html.contains("<img src=\"http://smileys.test/smileys/v%22%20onerror%3D%22alert%283%29/"
                            "60x60.png\" width=\"20\" height=\"20\"/>"));
    QVERIFY(m_html.contains("<img src=\"kikemoji/3a28.png\" width=\"20\" height=\"20\"/>"));
    // Cards.
    QVERIFY(m_html.contains("<a href=\"http://memes.test/m/1.png\" target=\"_blank\">"));
    QVERIFY(m_html.contains("<a href=\"https://v.test/a.jpg\" target=\"_blank\">"
                            "<img style=\"max-width:64px;max-height:64px;\""));
    QVERIFY(m_html.contains("[Kik Points]"));
    QVERIFY(m_html.contains("[Other\" onclick=\"alert(5)]"));
    // A missing attachment links to its web address only when it is one.
    QVERIFY(m_html.contains("<a href=\"http://f.test/x%22onmouseover=%22alert(7)\""));
    const QString preview = QUrl::fromLocalFile(m_dir.filePath("preview.png")).toString();
    QVERIFY(m_html.contains("src=\"" + preview + "\""));
    QVERIFY(m_html.endsWith("</body></html>"));
}

void TestExportMessagesHtml::attachmentsCopiedUnderFreeNames()
{
    const QDir files(m_dir.filePath("out/files"));
    QVERIFY(files.exists("photo.jpg"));
    QVERIFY(files.exists("photo(1).jpg"));
    QVERIFY(files.exists("bare.mp4")); // the suffix of "string:file-name"
    QVERIFY(files.exists("bare")); // a suffix with a quote is not used
    QVERIFY(m_html.contains("<a href=\"files/photo.jpg\""));
    QVERIFY(m_html.contains("<a href=\"files/photo%281%29.jpg\""));
    QVERIFY(m_html.contains("<a href=\"files/bare.mp4\""));
    QVERIFY(m_html.contains("<a href=\"files/bare\""));
}

void TestExportMessagesHtml::unopenablePageThrows()
{
    const QString folder = m_dir.filePath("blocked");
    QDir().mkpath(folder + "/chat.html"); // a folder where the page should be
    ExportMessagesHtml page { QDir(folder), "chat.html" };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, page.beginThrow());
}

QTEST_MAIN(TestExportMessagesHtml)
#include "tst_exportmessageshtml.moc"
