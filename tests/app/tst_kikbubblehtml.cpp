/*
 * Tests the HTML fragment that bubbleHtml() makes of one message, and the helpers it is built
 * from. A data row holds a function that fills the message and the pieces the fragment must or
 * must not contain; expand() puts the paths of the running test into those pieces, and markupOf()
 * reduces the fragment to its tags. One group of rows checks the layout for each kind of message,
 * another that text from the data never turns into markup. The last test loads its messages from a
 * phone database first.
 */
#include "androidkikdb.h"
#include "androidkikfixture.h"
#include "kikbubblehtml.h"
#include "kikfixture.h"
#include "renderins.h"
#include "testenv.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

namespace {

// Everything a case needs: a group and a one-to-one chat, and files that exist (empty or not).
struct Fixture
{
    // Removed with its files when the Fixture is destroyed, so paths taken from it hold only
    // during one data row.
    QTemporaryDir dir;
    KikFixture kik;
    // These pointers are handed out by the KikFixture above and are not deleted here; a case may
    // change the users through them.
    _KikUser *alice = nullptr;
    _KikUser *bob = nullptr;
    _KikUser *group = nullptr;
    _KikChat *single = nullptr;
    _KikChat *groupChat = nullptr;

    Fixture()
    {
        alice = kik.addUser("alice@talk.kik.com", "Alice");
        bob = kik.addUser("bob@talk.kik.com", "Bob");
        group = kik.addGroup("1100_g@groups.kik.com", "Hikers", { alice, bob });
        single = kik.addChat(alice);
        groupChat = kik.addChat(group);
        writeTestFile(path("preview.jpg"), "jpeg bytes");
        // Without a suffix a file's kind cannot be told from its name, which is the reason for the
        // special attachment link.
        writeTestFile(path("content"), "content without suffix");
        writeTestFile(path("clip.mp4"), "mp4 bytes");
        // Exists but has no bytes. The cases expect it to be treated like a missing file, both as
        // content and as preview.
        writeTestFile(path("empty.jpg"), QByteArray());
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    QString url(const QString &name) const
    {
        // Fully encoded, since the fragment holds the URL in that form and the comparison is plain
        // text.
        return QUrl::fromLocalFile(path(name)).toString(QUrl::FullyEncoded);
    }
};

using Setup = std::function<void(Fixture &f, _KikMessage &m)>;
// Expected pieces of the fragment; a piece may name a fixture file as {name}, which stands for
// its file URL, {path:name} for its path or {hex:name} for the hex of its path's UTF-8.
struct Case
{
    // Kept as a function and run inside the test, because the temporary files and users do not
    // exist yet when the data rows are made.
    Setup setup;
    // Both lists go through expand(). Contained pieces may appear anywhere and in any order, so a
    // piece has to be long enough to fix its own place.
    QStringList contains;
    QStringList absent;
};

// Replaces one placeholder per pass and searches again from the start. In "{hex:content}" the
// first group is "hex:" and the name "content"; in "{preview.jpg}" the first group is empty and
// the file URL is used. A literal pair of braces with text between them would be taken for a file
// name, and a replaced value must not contain one, or the loop would go on with it.
QString expand(const Fixture &f, QString text)
{
    static const QRegularExpression file(QStringLiteral("\\{(path:|hex:)?([^}]+)\\}"));
    QRegularExpressionMatch m;
    while ((m = file.match(text)).hasMatch()) {
        const QString kind = m.captured(1);
        const QString name = m.captured(2);
        const QString value = kind.isEmpty() ? f.url(name)
            : kind == QLatin1String("path:") ? f.path(name)
                                             : QString::fromLatin1(f.path(name).toUtf8().toHex());
        text.replace(m.capturedStart(), m.capturedLength(), value);
    }
    return text;
}

// Lists what the fragment makes of markup: each tag with its attribute names. Fails (returns
// false) when a tag holds anything but name="value" attributes, so text that slipped into a tag
// or an attribute shows up.
bool markupOf(const QString &html, QStringList &tags, QString &why)
{
    // The attribute part allows neither "<" nor ">", so a raw ">" inside a value ends the tag
    // early and leaves an unfinished attribute, which is then reported as stray text.
    static const QRegularExpression tag(QStringLiteral("<(/?)([A-Za-z]+)([^<>]*)>"));
    // Anchored at the start, so attributes can be taken off one by one. A value may be empty but
    // has to stand in double quotes.
    static const QRegularExpression attr(QStringLiteral("^\\s*([A-Za-z-]+)=\"([^\"]*)\""));
    auto it = tag.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString rest = m.captured(3);
        QStringList names;
        // Takes attributes off the front until none fits. From ' style="a" src="b" ' it collects
        // style and src, and a blank is left over. A bare word stops the loop at once and stays in
        // the rest.
        for (;;) {
            const QRegularExpressionMatch a = attr.match(rest);
            if (!a.hasMatch())
                break;
            names << a.captured(1);
            rest = rest.mid(a.capturedLength());
        }
        // A single "/" may remain, as in a tag that ends with "/>".
        if (!rest.trimmed().isEmpty() && rest.trimmed() != QLatin1String("/")) {
            why = QStringLiteral("stray text in a tag: ") + m.captured(0);
            return false;
        }
        // A tag is noted in short form: an opening link becomes "a(href)", a closing div "/div".
        // Values are left out, so the expected lists do not depend on paths.
        tags << m.captured(1) + m.captured(2)
                + (names.isEmpty() ? QString() : QLatin1Char('(') + names.join(',') + ')');
    }
    // A "<" that starts no tag would be the start of one in the browser.
    if (html.count(QLatin1Char('<')) != html.count(tag)) {
        // Reached when there are more "<" than tags found. In "a<b</div>" the "<b" runs into the
        // next "<" before any ">", which makes two signs but one tag.
        why = QStringLiteral("unescaped <");
        return false;
    }
    return true;
}

} // namespace

// Qt Test handles its columns through QMetaType, so Case must be known there. The macro has to
// stand outside the namespaces and after the complete struct.
Q_DECLARE_METATYPE(Case)

class TestKikBubbleHtml : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bubble_data();
    void bubble();
    void hostileDataMakesNoMarkup_data();
    void hostileDataMakesNoMarkup();
    void pieces();
    void smileysFromAnAndroidPhone_data();
    void smileysFromAnAndroidPhone();
};

// Sets the fixed bases from which the expected smiley, meme and local picture URLs are formed,
// before any fragment is made.
void TestKikBubbleHtml::initTestCase()
{
    qputenv("VINTELBAR_SMILEY_BASE", "http://smileys.test");
    qputenv("VINTELBAR_MEME_BASE", "http://memes.test");
    setBubbleInstallDir(QStringLiteral("/opt/vintelbar"));
}

// The rows check the fragment for ordinary messages: who wrote it, what a picture links to, and
// which image is shown. A message is a received one without a chat unless the setup changes that.
void TestKikBubbleHtml::bubble_data()
{
    QTest::addColumn<Case>("c");
    // The first of nine corner and edge cells. The last one is bottom_right, so a piece that
    // begins with it proves that the text follows the cells directly.
    const QString cells = QStringLiteral("<div class=\"bb_bg top_left\"></div>");

    QTest::newRow("received-text-escaped") << Case {
        [](Fixture &f, _KikMessage &m) { m.body = "a<b"; },
        { "<div class=\"bb1\">" + cells, "a&lt;b</div><div class=\"clear\"></div>" }, { "a<b" }
    };
    // The same group and target user as in the next row would give a name, but the owner's own
    // messages carry none.
    QTest::newRow("owner-in-group-has-no-name") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.was_me = true;
            m.chat = f.groupChat;
            m.target_user = f.alice;
            m.body = "hi";
        },
        { "<div class=\"bb2\">" }, { "handle", "bb1" }
    };
    // The name is changed to one with "&" and "<" to show that it is escaped like the body.
    QTest::newRow("received-in-group-names-writer") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.chat = f.groupChat;
            m.target_user = f.alice;
            f.alice->display_name = "Al & <i>";
            m.body = "hi";
        },
        { "bottom_right\"></div><div class=\"handle\">Al &amp; &lt;i&gt;</div>"
          "<div class=\"clear\"></div>hi</div>" },
        {}
    };
    // The target user is set here as well, so it is the kind of chat that decides about the name.
    QTest::newRow("received-one-to-one-has-no-name") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.chat = f.single;
            m.target_user = f.alice;
            m.body = "hi";
        },
        { "bb1" }, { "handle" }
    };
    // The upper-case app id must match too. The stored file has no suffix, so the link carries its
    // path in hex as ph and the suffix of the recorded name, "JPG" from "IMG_0001.JPG", as sf.
    QTest::newRow("camera-content-without-suffix-links-atta") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "COM.KIK.EXT.CAMERA";
            m.contentPath = f.path("content");
            m.previewPath = f.path("preview.jpg");
            m.attachment.insert("string:file-name", "IMG_0001.JPG");
        },
        { "<div><a href=\"atta:///?ph={hex:content}&amp;sf=JPG\"><img style=\"max-width:128px;"
          "max-height:128px;\" src=\"{preview.jpg}\" ></a></div>" },
        {}
    };
    // The file's own suffix is enough, so it is linked directly. With no preview the placeholder
    // picture is shown.
    QTest::newRow("camera-content-with-suffix-links-file") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.ext.video";
            m.contentPath = f.path("clip.mp4");
        },
        { "<a href=\"{clip.mp4}\"><img style=\"max-width:128px;max-height:128px;\" "
          "src=\"kikbb/empty_photo.jpg\" ></a>" },
        {}
    };
    // "noext" has no dot and so gives no suffix to pass on; the link falls back to the plain file
    // URL.
    QTest::newRow("camera-content-no-recorded-suffix-links-file") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.ext.gallery";
            m.contentPath = f.path("content");
            m.attachment.insert("string:file-name", "noext");
        },
        { "<a href=\"{content}\">" }, { "atta" }
    };
    // The web address is used when the local file is not there. Its "&" must appear as "&amp;"
    // inside the attribute.
    QTest::newRow("camera-missing-content-links-web") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.ext.camera";
            m.contentPath = f.path("missing");
            m.previewPath = f.path("preview.jpg");
            m.attachment.insert("string:file-url", "https://img.test/a.jpg?x=1&y=2");
        },
        { "<a href=\"https://img.test/a.jpg?x=1&amp;y=2\"><img style=\"max-width:128px;"
          "max-height:128px;\" src=\"{preview.jpg}\" ></a>" },
        {}
    };
    // Empty files are passed over for both link and picture. With no web address either, the link
    // stays but its href is empty, so the layout does not change.
    QTest::newRow("camera-empty-content-no-url-empty-href") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.ext.camera";
            m.contentPath = f.path("empty.jpg");
            m.previewPath = f.path("empty.jpg");
        },
        { "<div><a href=\"\"><img style=\"max-width:128px;max-height:128px;\" "
          "src=\"kikbb/empty_photo.jpg\" ></a></div></div><div class=\"clear\"></div>" },
        {}
    };
    // The sub app's name is matched without regard to case, while the label keeps one fixed
    // spelling. Without a preview there is no link at all.
    QTest::newRow("kik-points-lower-case-no-preview") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.cards";
            m.sub_app_id = "kik points";
        },
        { "bottom_right\"></div>[Kik Points]</div>" }, { "<a" }
    };
    QTest::newRow("kik-points-with-preview") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.cards";
            m.sub_app_id = "Kik Points";
            m.previewPath = f.path("preview.jpg");
        },
        { "<a href=\"#\">" }, {}
    };
    QTest::newRow("memes-link-to-meme-service") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.cards.memes";
            m.sub_app_id = "Memes";
            m.attachment.insert("extra:jsonData", "{\"id\":7,\"image\":\"/m/abc.png\",\"x\":1}");
        },
        { "<a href=\"http://memes.test/m/abc.png\">" }, {}
    };
    // The key has no quotes, so this is not valid JSON. The address must still be found, which
    // rules out depending on a strict JSON parser.
    QTest::newRow("image-search-url-unquoted-key") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.cards";
            m.sub_app_id = "IMAGE SEARCH";
            m.attachment.insert("extra:jsonData", "{URL:\"http://pics.test/cat.gif\"}");
        },
        { "<a href=\"http://pics.test/cat.gif\">" }, {}
    };
    // Data without a usable address must give an empty href and not a part of the data.
    QTest::newRow("sketch-without-match-empty-href") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.cards";
            m.sub_app_id = "Sketch";
            m.attachment.insert("extra:jsonData", "{\"picture\":1}");
        },
        { "<a href=\"\">" }, {}
    };
    QTest::newRow("stickers-link") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.cards";
            m.sub_app_id = "Stickers";
            m.previewPath = "http://stickers.test/s.png";
            m.attachment.insert("extra:sticker_url", "https://stickers.test/pack/1");
        },
        { "<a href=\"https://stickers.test/pack/1\"><img style=\"max-width:128px;"
          "max-height:128px;\" src=\"http://stickers.test/s.png\" ></a>" },
        {}
    };
    // This card has its own layout: a 64 pixel picture at the left, the escaped title beside it,
    // and the address taken from the "pic" value.
    QTest::newRow("viral-videos") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.cards";
            m.sub_app_id = "Viral Videos";
            m.attachment.insert("extra:jsonData", "{\"pic\":\"http://v.test/p.jpg\"}");
            m.attachment.insert("string:title", "Cats & dogs");
        },
        { "<div style=\"text-align:left; min-width:200px;\"><div style=\"float:left;margin:5px;\">"
          "<a href=\"http://v.test/p.jpg\"><img style=\"max-width:64px;max-height:64px;\" "
          "src=\"kikbb/empty_photo.jpg\" ></a></div><div>Cats &amp; dogs</div>"
          "<div class=\"clear\"></div></div>" },
        {}
    };
    QTest::newRow("other-card-without-preview") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.cards";
            m.sub_app_id = "Polls <2>";
        },
        { "bottom_right\"></div>[Polls &lt;2&gt;]</div>" }, {}
    };
    // No address is known for such a card, so the preview stands in a link with an empty href.
    QTest::newRow("other-card-with-preview") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.cards";
            m.sub_app_id = "Polls";
            m.previewPath = f.path("preview.jpg");
        },
        { "<div><a href=\"\"><img style=\"max-width:128px;max-height:128px;\" "
          "src=\"{preview.jpg}\" ></a></div>" },
        {}
    };
    // The content file exists and is readable, yet it must not be linked: the app id decides, not
    // the presence of a file.
    QTest::newRow("unknown-app-drawn-as-text") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.other.app";
            m.body = "plain";
            m.contentPath = f.path("clip.mp4");
        },
        { "bottom_right\"></div>plain</div>" }, { "<a" }
    };
    // The span starts at 2, where the smiley character stands after "a<", and ends two further on,
    // the length of ":)", although the body holds a single character there. The "b" at 3 must
    // survive. Positions refer to the raw body: escaping "<" to "&lt;" first would shift them by
    // three.
    QTest::newRow("smiley-span-with-value-from-server") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.body = QString("a<") + QChar(0xE056) + "b";
            m.render_ins = renderInsRecord(2, 4, ":)", "smile01");
        },
        { "a&lt;<img src=\"http://smileys.test/smileys/smile01/60x60.png\" width=\"20\" "
          "height=\"20\"/>b</div>" },
        {}
    };
    // Without a value the picture is a local one, named by the hex of the typed smiley: ":" is 3a
    // and ")" is 29, giving 3a29.png. The character itself must not appear as an emoji picture as
    // well.
    QTest::newRow("smiley-span-type-only-local") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.body = QString("hi ") + QChar(0xE056);
            m.render_ins = renderInsRecord(3, 5, ":)");
        },
        { "hi <img src=\"file:///opt/vintelbar/kikemoji/3a29.png\" width=\"20\" height=\"20\"/>" },
        { "E056" }
    };
    // U+1F604 takes two UTF-16 units in a QString but must give one picture, named by the whole
    // code point. U+2714 fits in one unit.
    QTest::newRow("emoji-to-picture") << Case {
        [](Fixture &f, _KikMessage &m) { m.body = QString("x") + QString::fromUcs4(U"\U0001F604") + QChar(0x2714); },
        { "x<img src=\"emoji/1F604.png\" style=\"vertical-align:top;\" />"
          "<img src=\"emoji/2714.png\" style=\"vertical-align:top;\" />" },
        {}
    };
}

void TestKikBubbleHtml::bubble()
{
    QFETCH(Case, c);
    Fixture f;
    _KikMessage m;
    // Fills the message now that the files exist. The Fixture stays alive until all comparisons
    // are done.
    c.setup(f, m);
    const QString html = bubbleHtml(&m);
    // The outer class depends on the direction alone: bb2 for the owner's messages, bb1 for
    // received ones.
    QVERIFY2(html.startsWith(m.was_me ? "<div class=\"bb2\">" : "<div class=\"bb1\">"),
        qPrintable(html));
    QVERIFY(html.endsWith("</div><div class=\"clear\"></div>"));
    for (const QString &piece : c.contains)
        QVERIFY2(html.contains(expand(f, piece)), qPrintable(expand(f, piece) + "\n in \n" + html));
    for (const QString &piece : c.absent)
        QVERIFY2(!html.contains(expand(f, piece)), qPrintable(piece + "\n in \n" + html));
    // Beyond the pieces named in the row, every fragment must consist of well-formed tags.
    QStringList tags;
    QString why;
    QVERIFY2(markupOf(html, tags, why), qPrintable(why + "\n" + html));
}

// Each row puts text that looks like markup into one field. The tag list shows the exact
// structure, so an extra tag or attribute fails even if no piece mentions it.
void TestKikBubbleHtml::hostileDataMakesNoMarkup_data()
{
    QTest::addColumn<Case>("c");
    QTest::addColumn<QStringList>("tags"); // every tag of the fragment, after the nine cells

    // Holds what could break out of each context: a double quote to end an attribute, single
    // quotes, and a complete script element.
    const QString hostile = QStringLiteral("x\" onerror=\"alert(1)\" a='b'><script>alert(2)</script>");
    const QStringList text { "div(class)", "/div", "div(class)", "/div" };

    // The tags left are the end of the bubble and the clearing div after it, so the body has added
    // none.
    QTest::newRow("script-body") << Case {
        [hostile](Fixture &f, _KikMessage &m) { m.body = hostile; }, { "&lt;script&gt;" }, {}
    } << QStringList { "/div", "div(class)", "/div" };
    // The first pair is the name, the second clears the line below it. Then come the end of the
    // bubble and the final clearing div.
    QTest::newRow("display-name") << Case {
        [hostile](Fixture &f, _KikMessage &m) {
            m.chat = f.groupChat;
            m.target_user = f.bob;
            f.bob->display_name = hostile;
            m.body = "hi";
        },
        {}, {}
    } << QStringList { "div(class)", "/div", "div(class)", "/div", "/div", "div(class)", "/div" };
    // The value becomes part of a URL path, so it is percent-encoded: a quote turns into %22 and
    // "<" into %3C.
    QTest::newRow("span-value") << Case {
        [hostile](Fixture &f, _KikMessage &m) {
            m.body = QChar(0xE056);
            m.render_ins = renderInsRecord(0, 2, ":)", hostile.toUtf8());
        },
        { "/smileys/x%22%20onerror%3D%22alert%281%29%22%20a%3D%27b%27%3E%3Cscript%3E" }, {}
    } << QStringList { "img(src,width,height)", "/div", "div(class)", "/div" };
    // With no value the typed text names the picture in hex, which leaves nothing but digits and
    // letters. The span's end is the length of that text.
    QTest::newRow("span-type") << Case {
        [hostile](Fixture &f, _KikMessage &m) {
            m.body = QChar(0xE056);
            m.render_ins = renderInsRecord(0, hostile.size(), hostile.toUtf8());
        },
        {}, {}
    } << QStringList { "img(src,width,height)", "/div", "div(class)", "/div" };
    // A script address is dropped and leaves an empty href, while the link and the placeholder
    // picture remain.
    QTest::newRow("javascript-file-url") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.ext.camera";
            m.attachment.insert("string:file-url", "javascript:alert(document.cookie)");
        },
        { "<a href=\"\">" }, { "javascript", "cookie" }
    } << QStringList { "div", "a(href)", "img(style,src)", "/a", "/div", "/div", "div(class)", "/div" };
    // Links of the atta kind are made from the message's own content path. One that arrives in the
    // data must be dropped, although the scheme is one the fragments use.
    QTest::newRow("atta-file-url-from-data") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.ext.camera";
            m.attachment.insert("string:file-url", "atta:///?ph=2f6574632f706173737764&sf=txt");
        },
        { "<a href=\"\">" }, { "atta" }
    } << QStringList { "div", "a(href)", "img(style,src)", "/a", "/div", "/div", "div(class)", "/div" };
    // Here the address is kept, so its quotes have to be written as &quot; and &#39; to stay
    // inside the attribute.
    QTest::newRow("preview-http-with-quotes") << Case {
        [hostile](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.cards";
            m.sub_app_id = "Stickers";
            m.previewPath = "http://p.test/" + hostile;
            m.attachment.insert("extra:sticker_url", "http://s.test/\" onclick=\"x()");
        },
        { "src=\"http://p.test/x&quot; onerror=&quot;alert(1)&quot; a=&#39;b&#39;&gt;&lt;script&gt;" },
        {}
    } << QStringList { "div", "a(href)", "img(style,src)", "/a", "/div", "/div", "div(class)", "/div" };
    // In order: the outer div, the floating div with link and picture, the title's div, a clearing
    // div, and the ends of outer div and bubble. A title that worked as markup would add a second
    // img.
    QTest::newRow("card-data-captures") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.cards";
            m.sub_app_id = "Viral Videos";
            m.attachment.insert("extra:jsonData", "{\"pic\":\"http://v.test/<b>'x'\"}");
            m.attachment.insert("string:title", "<img src=x onerror=alert(1)>");
        },
        {}, {}
    } << QStringList { "div(style)", "div(style)", "a(href)", "img(style,src)", "/a", "/div", "div",
                       "/div", "div(class)", "/div", "/div", "/div", "div(class)", "/div" };
    // The suffix is what follows the last dot, here with a quote, "&", "=" and "#", which have a
    // meaning in attributes or in a query.
    QTest::newRow("recorded-file-name-suffix") << Case {
        [](Fixture &f, _KikMessage &m) {
            m.app_id = "com.kik.ext.camera";
            m.contentPath = f.path("content");
            m.attachment.insert("string:file-name", "a.j\"p&g=1#x");
        },
        {}, {}
    } << QStringList { "div", "a(href)", "img(style,src)", "/a", "/div", "/div", "div(class)", "/div" };
}

void TestKikBubbleHtml::hostileDataMakesNoMarkup()
{
    QFETCH(Case, c);
    QFETCH(QStringList, tags);
    Fixture f;
    _KikMessage m;
    c.setup(f, m);
    const QString html = bubbleHtml(&m);
    QStringList found;
    QString why;
    QVERIFY2(markupOf(html, found, why), qPrintable(why + "\n" + html));
    // The bubble and its nine cells come first.
    QCOMPARE(found.mid(0, 19).count("div(class)"), 10);
    // The bubble's opening tag and nine cells of two tags each make 1 + 9 * 2 = 19 tags, ten of
    // them opening. What follows belongs to the message.
    QCOMPARE(found.mid(19), tags);
    for (const QString &piece : c.contains)
        QVERIFY2(html.contains(expand(f, piece)), qPrintable(piece + "\n in \n" + html));
    for (const QString &piece : c.absent)
        QVERIFY2(!html.contains(expand(f, piece)), qPrintable(piece + "\n in \n" + html));
    // Checked for each row, even those that list no absent pieces.
    QVERIFY(!html.contains("<script"));
}

// Calls the helpers directly, for input that the message rows do not reach, such as null arguments
// and other link schemes.
void TestKikBubbleHtml::pieces()
{
    QCOMPARE(emojiImgTag(nullptr, "E001"),
        QString("<img src=\"emoji/E001.png\" style=\"vertical-align:top;\" />"));
    // The "&" comes back unchanged: this step replaces emoji and does not escape, so its caller
    // has to pass text that is escaped already.
    QCOMPARE(emojiToHtml("plain & simple"), QString("plain & simple"));
    // With neither typed text nor value there is nothing to name a picture by, so a fixed text is
    // returned.
    QCOMPARE(spanToHtml(nullptr, nullptr), QString("[EMOJI]"));
    // A null value selects the local picture: "<" is 3c and "3" is 33. Because of the hex name the
    // "<" needs no escaping.
    QCOMPARE(spanToHtml("<3", nullptr),
        QString("<img src=\"file:///opt/vintelbar/kikemoji/3c33.png\" width=\"20\" height=\"20\"/>"));
    // When a value is given it wins over the typed text, and its blank is encoded as %20.
    QCOMPARE(spanToHtml(":)", "a b"),
        QString("<img src=\"http://smileys.test/smileys/a%20b/60x60.png\" width=\"20\" "
                "height=\"20\"/>"));
    // The last argument goes into the img tag as it stands, quotes included, so callers must pass
    // finished attributes.
    QCOMPARE(imageLinkHtml(QUrl("http://a.test/x"), "http://p.test/y.png", 64, "id=\"k\""),
        QString("<a href=\"http://a.test/x\"><img style=\"max-width:64px;max-height:64px;\" "
                "src=\"http://p.test/y.png\" id=\"k\"></a>"));
    // Only "http://" in lower case marks a web picture; anything else must be a file.
    QCOMPARE(imageLinkHtml(QUrl(), "HTTP://p.test/y.png", 128, QString()),
        QString("<a href=\"\"><img style=\"max-width:128px;max-height:128px;\" "
                "src=\"kikbb/empty_photo.jpg\" ></a>"));
    // Mail and FTP addresses are valid URLs, but they are not accepted as link targets and the
    // href stays empty.
    QVERIFY(imageLinkHtml(QUrl("mailto:a@b.test"), QString(), 128, QString())
                .startsWith("<a href=\"\">"));
    QVERIFY(imageLinkHtml(QUrl("ftp://a.test/x"), QString(), 128, QString())
                .startsWith("<a href=\"\">"));

    // The attachment link: lower-case hex of the content path's UTF-8, the recorded suffix in
    // its own case; the query survives a round trip.
    Fixture f;
    _KikMessage m;
    m.app_id = "com.kik.ext.camera";
    m.contentPath = f.path("content");
    m.attachment.insert("string:file-name", "Photo.JPG");
    const QString html = bubbleHtml(&m);
    const QRegularExpression href("href=\"([^\"]*)\"");
    // Undoes the attribute's escaping, as a browser does, before the address is parsed; otherwise
    // the second key would be read as "amp;sf".
    const QString link = href.match(html).captured(1).replace("&amp;", "&");
    const QUrl url(link);
    QCOMPARE(url.scheme(), QString("atta"));
    QCOMPARE(QUrlQuery(url).queryItemValue("ph"), QString::fromLatin1(f.path("content").toUtf8().toHex()));
    QCOMPARE(QUrlQuery(url).queryItemValue("sf"), QString("JPG"));
}

// Both messages contain the same smiley, once with a stored value and once without. The second
// falls back to the local picture, where ":(" gives 3a for ":" and 28 for "(".
void TestKikBubbleHtml::smileysFromAnAndroidPhone_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("picture");
    QTest::newRow("with-value") << AndroidKikFixture::frownWithValue
                                << "<img src=\"http://smileys.test/smileys/frown01/60x60.png\" "
                                   "width=\"20\" height=\"20\"/>";
    QTest::newRow("without-value") << AndroidKikFixture::frownWithoutValue
                                   << "<img src=\"file:///opt/vintelbar/kikemoji/3a28.png\" "
                                      "width=\"20\" height=\"20\"/>";
}

void TestKikBubbleHtml::smileysFromAnAndroidPhone()
{
    QFETCH(QString, uid);
    QFETCH(QString, picture);

    // A phone's rows as the messenger stores them, loaded as the program loads a phone.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = AndroidKikFixture::write(dir.path());
    QVERIFY(!path.isEmpty());
    // Adds the two messages to the database just written, so it has to happen before loading.
    QVERIFY(AndroidKikFixture::addFrowns(path));
    KikDataPtr data;
    AndroidKikDb(QDir(dir.path()), QString(), AndroidKikDb::OpenMode::ReadOnly).loadThrow(data);
    // Points into the loaded data, which is kept until the end of the test.
    const _KikMessage *message = nullptr;
    for (const _KikMessage *m : data->messages) {
        if (m->uid == uid)
            message = m;
    }
    // Without this check a missing uid would pass a null message on to bubbleHtml().
    QVERIFY(message);

    const QString html = bubbleHtml(message);
    // The picture must stand directly between the last cell and the end of the bubble, so no other
    // text remains around it.
    QVERIFY2(html.contains("bottom_right\"></div>" + picture + "</div>"), qPrintable(html));
    // Neither the typed smiley nor the hex of its character may show up beside the picture.
    QVERIFY2(!html.contains(":(") && !html.contains("E403"), qPrintable(html));
}

// Only text and files are handled here, so a core application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestKikBubbleHtml)
#include "tst_kikbubblehtml.moc"
