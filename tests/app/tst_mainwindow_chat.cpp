#include "common.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "kikbubblehtml.h"
#include "kikfixture.h"
#include "kiklocaldb.h"
#include "localstorefixture.h"
#include "mainwindow.h"
#include "pagescript.h"
#include "recordingurlopener.h"
#include "renderins.h"
#include "sqlitefixture.h"
#include "translation.h"
#include "windowtestenv.h"

#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeView>
#include <QWebEngineView>
#include <QtTest>
#include <memory>

namespace {

using Node = AbsTreeItemModel::_ItemNode;

const QDateTime kStart(QDate(2016, 3, 12), QTime(8, 30), Qt::UTC);

QString dbFileOf(const QString &name)
{
    return localDatabasesDir().filePath(name + "/quillmarten-kik.db");
}

// The uids of a table's rows (kik_message) or a count, read straight from the file.
QString uidsIn(const QString &name)
{
    return sqlValue(dbFileOf(name),
        "select group_concat(uid, ' ') from (select uid from kik_message order by uid)")
        .toString();
}

qint64 count(const QString &name, const QString &sql)
{
    return sqlValue(dbFileOf(name), sql).toLongLong();
}

// How many messages the chat with the user of this address links, in the file.
qint64 linksOfChat(const QString &name, const QString &jid)
{
    return sqlValue(dbFileOf(name),
        QString("select count(*) from kik_chat_messages l join kik_chat c on c._id = l.chat_id "
                "join kik_user u on u._id = c.user_id where u.jid = '%1'")
            .arg(jid))
        .toLongLong();
}

bool savePicture(const QString &path, const QColor &colour, const char *format)
{
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(colour);
    return QDir().mkpath(QFileInfo(path).path()) && image.save(path, format);
}

// The anchor of the first message on the page last built.
QString firstAnchor(const QString &html)
{
    static const QRegularExpression rx(QStringLiteral("name=\"(sms_\\d+)\""));
    return rx.match(html).captured(1);
}

} // namespace

// The main window's chat panes with real local databases: selecting a database or a chat shows
// its messages in the list and as bubbles, the two searches, the re-sort, and the deletions
// from the database file. One window serves every case (the web engine starts once).
class TestMainWindowChat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void chatInTheWindow();
    void chatHeader_data();
    void chatHeader();
    void reselectingDatabaseKeepsItsData();
    void sortIndicator();
    void searchMessages_data();
    void searchMessages();
    void searchContacts_data();
    void searchContacts();
    void deleteSelectedMessages();
    void deleteLastMessagesOfChat();
    void deleteMessageWithoutUid();
    void deleteWholeChat();
    void deleteWithNothingSelectedCleansUp();
    void deleteChatWhoseUserHasNoRow();
    void fileAndViewKeptWhenNotDone_data();
    void fileAndViewKeptWhenNotDone();
    void damagedDatabase();
    void phoneDepartureClearsPanes_data();
    void phoneDepartureClearsPanes();

private:
    void writeFamilyStore();
    // A small store: Ann (a1 a2 a3), Bob (b1 b2 and a1 again) and o1 linked to no chat; added to
    // the tree and selected (loaded). `prepare` runs on the file before the node is added.
    _LocalDbItemNode *addSmallStore(
        const QString &name, const std::function<void(const QString &)> &prepare = {});
    Node *chatNode(Node *source, const QString &text) const;
    Node *localDb(const QString &name) const;
    void select(Node *node);
    void selectRows(const QStringList &uids);
    int rowOf(const QString &uid) const;
    QStringList childTexts(Node *node) const;
    QString label(const char *name) const;
    QList<MessageBoxCall> boxes() const;
    // No box when text is empty, else exactly one information box with text.
    void expectInformation(const QString &text) const;
    QVariant eval(const QString &script);
    bool waitForPage(const std::function<void()> &action);

    std::unique_ptr<WindowTestEnv> m_env;
    std::unique_ptr<RecordingUrlOpener> m_opener;
    std::unique_ptr<MainWindow> m_window;
    QTreeView *m_tree = nullptr;
    QTreeView *m_list = nullptr;
    QWebEngineView *m_web = nullptr;
    int m_familyCount = 0;
    QString m_pictureContent; // the content file of the picture message
};

void TestMainWindowChat::initTestCase()
{
    QVERIFY(installTranslation());
    MainWindow::setUsbTipsDelay(-1); // no tip box in the middle of a test
    const QString bin = qEnvironmentVariable("VINTELBAR_BIN_DIR");
    QVERIFY(QFile::exists(bin + "/kikbb/style.css"));
    setBubbleInstallDir(bin);
    // Pictures of the messenger's servers must not be fetched by a test.
    qputenv("VINTELBAR_SMILEY_BASE", "http://127.0.0.1:9");
    qputenv("VINTELBAR_MEME_BASE", "http://127.0.0.1:9");

    m_env = std::make_unique<WindowTestEnv>();
    m_env->adb.addRule({ "kill-server" }, { "" });
    m_opener = std::make_unique<RecordingUrlOpener>();

    writeFamilyStore();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(writeTestFile(dbFileOf("Broken"), QByteArray(4096, 'z'))); // not a database

    m_window = std::make_unique<MainWindow>();
    m_window->resize(1180, 720);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_tree = m_window->findChild<QTreeView *>("treeViewDS");
    m_list = m_window->findChild<QTreeView *>("treeViewSMS");
    m_web = m_window->findChild<QWebEngineView *>("webViewSMS");
    QVERIFY(m_tree && m_list && m_web);
    QCOMPARE(childTexts(m_window->sourceModel()->localDbRoot), QStringList({ "Broken", "Family" }));
    QVERIFY(boxes().isEmpty()); // nothing is loaded before it is selected
}

void TestMainWindowChat::cleanupTestCase()
{
    m_window.reset();
    m_opener.reset();
    m_env.reset();
}

void TestMainWindowChat::init()
{
    m_list->header()->setSortIndicator(0, Qt::AscendingOrder);
    m_env->boxes->clear();
}

// "Family": a 120-message chat with Pat (both directions, three messages a minute every two
// hours, an emoji, a smiley, a picture), a group and three contacts with long names.
void TestMainWindowChat::writeFamilyStore()
{
    KikFixture f;
    _KikUser *pat = f.addUser("pat.quill@talk.kik.com", "Pat Quill");
    _KikChat *chat = f.addChat(pat);
    for (int i = 0; i < 120; ++i) {
        QString body = QString("Message %1 of our long chat").arg(i);
        if (i == 0)
            body = "Morning! Are we still on for the lake on Saturday? "
                + QString::fromUcs4(U"\U0001F604");
        else if (i == 1)
            body = "Yes! I will bring the boat and some sandwiches";
        else if (i == 2)
            body.clear();
        else if (i == 3)
            body = QString("Great shot ") + QChar(0xE056) + " see you there";
        else if (i == 30 || i == 90)
            body = QString("Who wants pancakes? (%1)").arg(i);
        else if (i == 57)
            body = "The lighthouse was closed";
        _KikMessage *m = f.addMessage(chat, QString("p%1").arg(i, 3, 10, QChar('0')), body, i % 2);
        m->ts = kStart.addSecs((i / 3) * 7200 + (i % 3) * 15);
        if (i == 2) {
            m->app_id = "com.kik.ext.camera";
            m->content_id = "7a1c0f";
            m->attachment.insert("string:file-name", "IMG_0042.JPG");
            m->attachment.insert("image:preview", "7a1c0f-preview.jpg");
        } else if (i == 3) {
            m->render_ins = renderInsRecord(11, 13, ":)");
        }
    }
    chat->last_ts = chat->messages.last()->ts;

    const auto addChat = [&](_KikUser *user, int hoursAfter, _KikUser *writer = nullptr) {
        _KikChat *c = f.addChat(user);
        for (int i = 0; i < 2; ++i) {
            _KikMessage *m
                = f.addMessage(c, QString("%1-%2").arg(user->jid.section('@', 0, 0)).arg(i),
                    QString("Hello from %1").arg(user->display_name), i == 1,
                    i == 0 ? writer : nullptr);
            m->ts = kStart.addSecs(3600 * hoursAfter + 60 * i);
        }
        c->last_ts = c->messages.last()->ts;
    };
    _KikUser *anna = f.addUser("anna@talk.kik.com", "Anna");
    addChat(f.addGroup("1100_hikers@groups.kik.com", "Hikers", { anna, pat }), 100, anna);
    addChat(f.addUser("bart@talk.kik.com", "Bartholomew Quillington-R"), 110);
    addChat(f.addUser("annabel@talk.kik.com", "Annabel Fitzwilliams"), 120);
    addChat(f.addUser("annabella@talk.kik.com", "Annabella Fitzwilliam"), 130);
    m_familyCount = int(f.data.messages().size());

    const QDir root(localDatabasesDir().filePath("Family"));
    writeLocalStoreThrow(root, f.data);
    KikLocalDb store(root);
    QVERIFY(savePicture(store.photoPathFor(pat->jid), QColor(70, 130, 180), "JPEG"));
    QVERIFY(savePicture(store.photoPathFor("1100_hikers@groups.kik.com"), Qt::darkGreen, "JPEG"));
    // A PNG picture: the JPEG reading fails and the PNG one is tried.
    QVERIFY(savePicture(store.photoPathFor("annabella@talk.kik.com"), Qt::darkRed, "PNG"));
    QImage preview(240, 160, QImage::Format_RGB32);
    preview.fill(QColor(250, 200, 90));
    for (int y = 100; y < 160; ++y)
        for (int x = 0; x < 240; ++x)
            preview.setPixelColor(x, y, QColor(40, 110, 170));
    QVERIFY(preview.save(store.thumbs.filePath("7a1c0f-preview.jpg"), "JPEG"));
    m_pictureContent = store.files.filePath("7a1c0f");
    QVERIFY(writeTestFile(m_pictureContent, "jpeg bytes of the picture"));
}

_LocalDbItemNode *TestMainWindowChat::addSmallStore(
    const QString &name, const std::function<void(const QString &)> &prepare)
{
    KikFixture f;
    _KikUser *ann = f.addUser("ann@talk.kik.com", "Ann");
    _KikUser *bob = f.addUser("bob@talk.kik.com", "Bob");
    _KikChat *a = f.addChat(ann);
    _KikChat *b = f.addChat(bob);
    for (const char *uid : { "a1", "a2", "a3" })
        f.addMessage(a, uid, QString("text %1").arg(uid));
    for (const char *uid : { "b1", "b2" })
        f.addMessage(b, uid, QString("text %1").arg(uid), true);
    const QDir root(localDatabasesDir().filePath(name));
    writeLocalStoreThrow(root, f.data);
    {
        KikLocalDb db(root);
        db.openDbThrow();
        db.beginTran();
        _KikMessage orphan;
        orphan.uid = "o1";
        orphan.ts = kStart;
        db.insertMsgThrow(&orphan);
        const qint64 bobChat = db.chatIdByUserIdThrow(db.userIdByJidThrow(bob));
        db.addChatMessageThrow(bobChat, db.msgIdByUidThrow("a1"), f.start);
        db.updateChatsLastTsThrow();
        db.commitTran();
    }
    if (prepare)
        prepare(dbFileOf(name));
    _LocalDbItemNode *node = m_window->sourceModel()->addLocalDb(name);
    select(node);
    return node;
}

Node *TestMainWindowChat::chatNode(Node *source, const QString &text) const
{
    for (Node *child : source->children) {
        if (child->text == text)
            return child;
    }
    return nullptr;
}

Node *TestMainWindowChat::localDb(const QString &name) const
{
    return chatNode(m_window->sourceModel()->localDbRoot, name);
}

void TestMainWindowChat::select(Node *node)
{
    m_tree->setCurrentIndex(m_window->sourceModel()->indexFromNode(node));
}

void TestMainWindowChat::selectRows(const QStringList &uids)
{
    for (const QString &uid : uids) {
        const int row = rowOf(uid);
        QVERIFY2(row >= 0, qPrintable(uid));
        m_list->selectionModel()->select(m_window->messageModel()->indexOfRow(row),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

int TestMainWindowChat::rowOf(const QString &uid) const
{
    const KikMessageList &list = m_window->messageModel()->messageList();
    for (int row = 0; row < list.size(); ++row) {
        if (list.at(row)->uid == uid)
            return row;
    }
    return -1;
}

QStringList TestMainWindowChat::childTexts(Node *node) const
{
    QStringList out;
    for (const Node *child : node->children)
        out << child->text;
    return out;
}

QString TestMainWindowChat::label(const char *name) const
{
    return m_window->findChild<QLabel *>(name)->text();
}

// The boxes of this test, without the tip the window shows when no Android phone turned up.
QList<MessageBoxCall> TestMainWindowChat::boxes() const
{
    QList<MessageBoxCall> out;
    for (const MessageBoxCall &call : m_env->boxes->calls()) {
        if (!call.text.contains("Android device not found"))
            out << call;
    }
    return out;
}

void TestMainWindowChat::expectInformation(const QString &text) const
{
    const QList<MessageBoxCall> calls = boxes();
    if (text.isEmpty()) {
        QVERIFY(calls.isEmpty());
        return;
    }
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().text, text);
    QCOMPARE(calls.first().icon, int(QMessageBox::Information));
}

QVariant TestMainWindowChat::eval(const QString &script)
{
    return runInPage(m_web->page(), script);
}

// Runs action and waits for the end of the page load it causes.
bool TestMainWindowChat::waitForPage(const std::function<void()> &action)
{
    QSignalSpy loaded(m_web->page(), SIGNAL(pageLoaded(bool)));
    action();
    if (!loaded.wait(kWindowWaitMs)) {
        qWarning() << "no page load";
        return false;
    }
    eval(QStringLiteral("0")); // the scroll script runs before this one answers
    return true;
}

// The database, then its chat, clicked in the tree: the list and the bubbles, an attachment
// opened from the page, and paging inside the page. With VINTELBAR_WINDOW_CHAT_SHOT set, the
// window showing the chat is saved there as a picture.
void TestMainWindowChat::chatInTheWindow()
{
    ItemModelMain *model = m_window->sourceModel();
    auto *family = static_cast<_LocalDbItemNode *>(localDb("Family"));
    QVERIFY(family->children.isEmpty());
    const auto click = [&](Node *node) {
        const QRect rect = m_tree->visualRect(model->indexFromNode(node));
        QVERIFY(rect.isValid());
        QTest::mouseClick(m_tree->viewport(), Qt::LeftButton, {}, rect.center());
    };

    QVERIFY(waitForPage([&] { click(family); }));
    QCOMPARE(label("lbSMSCount"), QString("Messages: %1").arg(m_familyCount));
    QCOMPARE(label("lbChatName"), QString("All"));
    QVERIFY(m_window->findChild<QLabel *>("lbChatImg")->isHidden());
    QVERIFY(m_tree->isExpanded(model->indexFromNode(family)));
    // Newest chat first.
    QCOMPARE(childTexts(family),
        QStringList({ "Annabella Fitzwilliam", "Annabel Fitzwilliams", "Bartholomew Quillington-R",
            "Hikers", "Pat Quill" }));
    QCOMPARE(m_window->messageModel()->rowCount(), m_familyCount);
    QVERIFY(boxes().isEmpty());

    Node *pat = chatNode(family, "Pat Quill");
    QVERIFY(waitForPage([&] { click(pat); }));
    QCOMPARE(label("lbSMSCount"), QString("Messages: 120"));
    QCOMPARE(label("lbChatName"), QString("Pat Quill"));
    const KikMessageList &list = m_window->messageModel()->messageList();
    QCOMPARE(list.first()->uid, QString("p000")); // the date column, ascending
    QCOMPARE(m_window->bubbleView().currentPage(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(
        eval("document.querySelectorAll('.bb1, .bb2').length").toInt(), 50, kWindowWaitMs);
    QCOMPARE(eval("document.querySelector('a[name^=\"sms_\"]').name").toString(),
        QString("sms_%1").arg(list.first()->_id));
    QCOMPARE(eval("document.querySelectorAll('.bb1').length").toInt(), 25);
    QCOMPARE(eval("document.querySelectorAll('.dt').length").toInt(), 17); // three a minute
    QCOMPARE(eval("document.querySelector('.dt').textContent").toString(),
        QString("12 Mar 2016 @ 08:30 AM"));
    // The emoji, the smiley and the preview of the picture are shown, and all of them load.
    QTRY_COMPARE_WITH_TIMEOUT(missingPictures(m_web->page()), QString(), kWindowWaitMs);
    QCOMPARE(eval("Array.from(document.images).slice(0, 3).map(i => i.src.split('/').slice(-2)"
                  ".join('/')).join(' ')")
                 .toString(),
        QString("emoji/1F604.png thumbs/7a1c0f-preview.jpg kikemoji/3a29.png"));

    const QString shot = qEnvironmentVariable("VINTELBAR_WINDOW_CHAT_SHOT");
    if (!shot.isEmpty()) {
        QTest::qWait(500);
        QVERIFY(m_window->grab().save(shot));
    }

    // The picture's link: a temporary copy under the attachment's suffix, opened.
    eval("document.querySelector('a[href^=\"atta:\"]').click()");
    const QString copy = privateTempDir() + "/" + md5Hex(m_pictureContent) + ".jpg";
    QTRY_COMPARE_WITH_TIMEOUT(
        m_opener->urls(), QList<QUrl>({ QUrl::fromLocalFile(copy) }), kWindowWaitMs);
    QCOMPARE(readTestFile(copy), QByteArray("jpeg bytes of the picture"));
    QFile::remove(copy);

    // "Next Page" inside the page.
    QVERIFY(waitForPage([&] { eval("document.querySelector('a[href=\"/next_page\"]').click()"); }));
    QCOMPARE(m_window->bubbleView().currentPage(), 2);
    QCOMPARE(firstAnchor(m_window->bubbleView().lastPageHtml()),
        QString("sms_%1").arg(list.at(50)->_id));
    QTRY_COMPARE_WITH_TIMEOUT(eval("document.querySelector('a[name^=\"sms_\"]').name").toString(),
        QString("sms_%1").arg(list.at(50)->_id), kWindowWaitMs);
    QVERIFY(eval("document.body.textContent").toString().contains("<<Previous Page"));
    QVERIFY(boxes().isEmpty());
}

void TestMainWindowChat::chatHeader_data()
{
    QTest::addColumn<QString>("chat");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("picture");
    QTest::newRow("contact-with-a-jpeg") << "Pat Quill"
                                         << "Pat Quill" << true;
    QTest::newRow("group-hides-its-picture") << "Hikers"
                                             << "Hikers" << false;
    QTest::newRow("20-characters-kept-no-picture") << "Annabel Fitzwilliams"
                                                   << "Annabel Fitzwilliams" << false;
    QTest::newRow("21-characters-cut-png-picture") << "Annabella Fitzwilliam"
                                                   << "Annabella Fitzwil..." << true;
    QTest::newRow("25-characters-cut") << "Bartholomew Quillington-R"
                                       << "Bartholomew Quill..." << false;
}

void TestMainWindowChat::chatHeader()
{
    QFETCH(QString, chat);
    QFETCH(QString, name);
    QFETCH(bool, picture);
    Node *family = localDb("Family");
    select(family);
    Node *node = chatNode(family, chat);
    QVERIFY(node);
    select(node);
    QCOMPARE(label("lbChatName"), name);
    auto *image = m_window->findChild<QLabel *>("lbChatImg");
    QCOMPARE(!image->isHidden(), picture);
    if (picture)
        QCOMPARE(image->pixmap().width(), 32);
    _KikChat *shown = static_cast<_ChatSessionItemNode *>(node)->chat;
    QCOMPARE(m_window->messageModel()->messageList().size(), shown->messages.size());
    QCOMPARE(label("lbSMSCount"), QString("Messages: %1").arg(shown->messages.size()));
}

void TestMainWindowChat::reselectingDatabaseKeepsItsData()
{
    auto *family = static_cast<_LocalDbItemNode *>(localDb("Family"));
    select(family);
    QVERIFY(!family->children.isEmpty());
    const KikData *data = family->data.data();
    const QList<Node *> chats = family->children;
    select(chats.first());
    QCOMPARE(label("lbSMSCount"), QString("Messages: 2"));
    select(family);
    QCOMPARE(family->data.data(), data);
    QCOMPARE(family->children, chats);
    QCOMPARE(label("lbSMSCount"), QString("Messages: %1").arg(m_familyCount));
    QCOMPARE(label("lbChatName"), QString("All"));
    QVERIFY(boxes().isEmpty());
}

// A click on the date header turns the order of both panes; a click on the contact header puts
// the indicator back on the date, ascending, and both panes follow.
void TestMainWindowChat::sortIndicator()
{
    Node *family = localDb("Family");
    select(family);
    select(chatNode(family, "Pat Quill"));
    QHeaderView *header = m_list->header();
    const auto clickHeader = [&](int section) {
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    };
    const auto uidsInOrder = [&] {
        QStringList uids;
        for (const _KikMessage *m : m_window->messageModel()->messageList())
            uids << m->uid;
        return uids;
    };
    QStringList ascending = uidsInOrder();
    QStringList sorted = ascending;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(ascending, sorted);
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());

    clickHeader(0);
    QCOMPARE(header->sortIndicatorSection(), 0);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(uidsInOrder(), descending);
    const KikMessageList &list = m_window->messageModel()->messageList();
    QCOMPARE(m_window->bubbleView().currentPage(), 1);
    QCOMPARE(firstAnchor(m_window->bubbleView().lastPageHtml()),
        QString("sms_%1").arg(list.first()->_id));

    clickHeader(2);
    QCOMPARE(header->sortIndicatorSection(), 0);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(uidsInOrder(), ascending);
    QCOMPARE(firstAnchor(m_window->bubbleView().lastPageHtml()),
        QString("sms_%1").arg(m_window->messageModel()->messageList().first()->_id));
    // The chat shown stays.
    QCOMPARE(label("lbChatName"), QString("Pat Quill"));
    QCOMPARE(label("lbSMSCount"), QString("Messages: 120"));
}

void TestMainWindowChat::searchMessages_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("current"); // uid of the current row; empty: none
    QTest::addColumn<bool>("emptyList");
    QTest::addColumn<QString>("found"); // uid of the current row afterwards
    QTest::addColumn<QString>("box"); // the information box; empty: none
    QTest::newRow("only-match-is-the-current-row") << "LightHouse"
                                                   << "p057" << false << "p057" << QString();
    QTest::newRow("next-after-the-current-row") << "pancakes"
                                                << "p030" << false << "p090" << QString();
    QTest::newRow("wraps-past-the-end") << "pancakes"
                                        << "p100" << false << "p030" << QString();
    QTest::newRow("from-the-top-without-current-row-trimmed")
        << "  pancakes " << QString() << false << "p030" << QString();
    QTest::newRow("picture-summary") << "[image]"
                                     << "p001" << false << "p002" << QString();
    QTest::newRow("no-match") << "zeppelin"
                              << "p010" << false << "p010"
                              << "Find no Message with keyword zeppelin.";
    QTest::newRow("blank-keyword") << "   "
                                   << "p010" << false << "p010" << QString();
    // One box, not two.
    QTest::newRow("empty-list") << "pancakes" << QString() << true << QString()
                                << "Can't find any Message.";
}

void TestMainWindowChat::searchMessages()
{
    QFETCH(QString, keyword);
    QFETCH(QString, current);
    QFETCH(bool, emptyList);
    QFETCH(QString, found);
    QFETCH(QString, box);
    Node *family = localDb("Family");
    select(family);
    select(chatNode(family, "Pat Quill"));
    if (emptyList)
        m_window->clearChatView();
    if (!current.isEmpty())
        m_list->setCurrentIndex(m_window->messageModel()->indexOfRow(rowOf(current)));
    auto *edit = m_window->findChild<QLineEdit *>("txtSMSKeyword");
    edit->setText(keyword);
    QTest::keyClick(edit, Qt::Key_Return);

    const QModelIndex now = m_list->currentIndex();
    if (found.isEmpty()) {
        QVERIFY(!now.isValid());
    } else {
        QCOMPARE(m_window->messageModel()->messageAt(now)->uid, found);
        QCOMPARE(m_list->selectionModel()->selectedRows(), QModelIndexList({ now }));
        // The bubbles turn to the message found.
        const _KikMessage *m = m_window->messageModel()->messageAt(now);
        QCOMPARE(m_window->bubbleView().pendingAnchor(), QString("sms_%1").arg(m->_id));
        QCOMPARE(m_window->bubbleView().currentPage(), now.row() / 50 + 1);
    }
    expectInformation(box);
}

void TestMainWindowChat::searchContacts_data()
{
    QTest::addColumn<QString>("current"); // a chat of "Family", or the name of a database
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("found"); // the current node afterwards
    QTest::addColumn<QString>("box");
    QTest::newRow("from-the-database") << "Family"
                                       << "quill"
                                       << "Bartholomew Quillington-R" << QString();
    QTest::newRow("after-the-current-chat") << "Bartholomew Quillington-R"
                                            << "quill"
                                            << "Pat Quill" << QString();
    QTest::newRow("wraps-around") << "Pat Quill"
                                  << "QUILL"
                                  << "Bartholomew Quillington-R" << QString();
    QTest::newRow("only-match-is-the-current-chat") << "Hikers"
                                                    << " hik "
                                                    << "Hikers" << QString();
    QTest::newRow("no-match") << "Family"
                              << "zed"
                              << "Family"
                              << "Find no contact with keyword zed.";
    QTest::newRow("blank-keyword") << "Family"
                                   << "  "
                                   << "Family" << QString();
    QTest::newRow("database-not-loaded") << "Broken"
                                         << "a"
                                         << "Broken"
                                         << "Find no contact with keyword a.";
}

void TestMainWindowChat::searchContacts()
{
    QFETCH(QString, current);
    QFETCH(QString, keyword);
    QFETCH(QString, found);
    QFETCH(QString, box);
    Node *family = localDb("Family");
    select(family);
    Node *start = localDb(current);
    if (!start)
        start = chatNode(family, current);
    QVERIFY(start);
    select(start);
    m_env->boxes->clear(); // the damaged database's error box
    m_window->findChild<QLineEdit *>("txtHandleKeyword")->setText(keyword);
    QTest::mouseClick(m_window->findChild<QToolButton *>("btnSearchHandle"), Qt::LeftButton);

    Node *now = AbsTreeItemModel::nodeFromIndex(m_tree->currentIndex());
    QVERIFY(now);
    QCOMPARE(now->text, found);
    if (now->type == NodeChatSession) { // the chat found is shown
        const _KikChat *chat = static_cast<_ChatSessionItemNode *>(now)->chat;
        QCOMPARE(label("lbSMSCount"), QString("Messages: %1").arg(chat->messages.size()));
    }
    expectInformation(box);
}

// Two messages of Ann's chat deleted through the toolbar: their rows go, the chat stays with
// what is left, its time follows its newest message, and the list shows the rest.
void TestMainWindowChat::deleteSelectedMessages()
{
    _LocalDbItemNode *db = addSmallStore("Delete-some");
    QCOMPARE(childTexts(db), QStringList({ "Bob", "Ann" }));
    select(chatNode(db, "Ann"));
    selectRows({ "a2", "a3" });
    m_env->boxes->setNextAnswer(QMessageBox::Yes);
    m_window->miDeleteToolbar();

    const QList<MessageBoxCall> calls = boxes();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().text, QString("Confirm to delete selected Messages?"));
    QCOMPARE(calls.first().icon, int(QMessageBox::Question));
    QCOMPARE(uidsIn("Delete-some"), QString("a1 b1 b2 o1"));
    QCOMPARE(count("Delete-some", "select count(*) from kik_chat_messages"), 4);
    QCOMPARE(count("Delete-some", "select count(*) from kik_chat"), 2);
    QCOMPARE(count("Delete-some",
                 "select c.last_ts - m.ts from kik_chat c, kik_user u, kik_message m "
                 "where c.user_id = u._id and u.jid = 'ann@talk.kik.com' and m.uid = 'a1'"),
        0);

    // The tree is rebuilt and Ann's chat is shown again, from the reloaded data.
    QCOMPARE(childTexts(db), QStringList({ "Bob", "Ann" }));
    Node *now = AbsTreeItemModel::nodeFromIndex(m_tree->currentIndex());
    QVERIFY(now);
    QCOMPARE(now->text, QString("Ann"));
    QCOMPARE(now->parent, static_cast<Node *>(db));
    QCOMPARE(label("lbSMSCount"), QString("Messages: 1"));
    QCOMPARE(label("lbChatName"), QString("Ann"));
    const _KikChat *ann = static_cast<_ChatSessionItemNode *>(now)->chat;
    QCOMPARE(m_window->messageModel()->messageList(), KikMessageList(ann->messages));
    QCOMPARE(ann->messages.first()->uid, QString("a1"));
}

// Every message of Bob's chat deleted: the chat and its node go, and no node is current.
void TestMainWindowChat::deleteLastMessagesOfChat()
{
    _LocalDbItemNode *db = addSmallStore("Delete-last");
    select(chatNode(db, "Bob"));
    QCOMPARE(m_window->messageModel()->rowCount(), 3); // b1, b2 and a1
    selectRows({ "a1", "b1", "b2" });
    m_env->boxes->setNextAnswer(QMessageBox::Yes);
    m_window->miDelete();

    QCOMPARE(uidsIn("Delete-last"), QString("a2 a3 o1"));
    QCOMPARE(count("Delete-last", "select count(*) from kik_chat"), 1);
    QCOMPARE(count("Delete-last", "select count(*) from kik_chat_messages"), 2);
    QCOMPARE(childTexts(db), QStringList({ "Ann" }));
    QVERIFY(!m_tree->currentIndex().isValid());
    QVERIFY(m_tree->selectionModel()->selectedIndexes().isEmpty());
    QCOMPARE(label("lbSMSCount"), QString("Messages: 0"));
    QCOMPARE(m_window->messageModel()->rowCount(), 0);
    QCOMPARE(boxes().size(), 1);
}

// A message without a uid in Ann's chat and one in Bob's: deleting Ann's takes only its own
// row; Bob's stays, and so does his chat.
void TestMainWindowChat::deleteMessageWithoutUid()
{
    _LocalDbItemNode *db = addSmallStore("Delete-no-uid", [](const QString &file) {
        QCOMPARE(
            sqlRun(file, "update kik_message set uid = '' where uid in ('a3', 'b2')"), QString());
    });
    select(chatNode(db, "Ann"));
    QCOMPARE(m_window->messageModel()->rowCount(), 3);
    selectRows({ "" });
    QCOMPARE(m_window->selectedMessages().size(), 1);
    QCOMPARE(m_window->selectedMessages().first()->body, QString("text a3"));
    m_env->boxes->setNextAnswer(QMessageBox::Yes);
    m_window->miDelete();

    QCOMPARE(boxes().size(), 1);
    QCOMPARE(uidsIn("Delete-no-uid"), QString(" a1 a2 b1 o1"));
    QCOMPARE(sqlValue(dbFileOf("Delete-no-uid"), "select body from kik_message where uid = ''")
                 .toString(),
        QString("text b2"));
    QCOMPARE(count("Delete-no-uid", "select count(*) from kik_chat"), 2);
    QCOMPARE(linksOfChat("Delete-no-uid", "bob@talk.kik.com"), 3);
    QCOMPARE(childTexts(db), QStringList({ "Bob", "Ann" }));
    QCOMPARE(label("lbSMSCount"), QString("Messages: 2"));
}

// Ann's chat deleted through the toolbar (no row selected): its row, its links and its
// messages go, and so does the message that no chat held; a1, which Bob's chat holds as well,
// stays. The database is shown again.
void TestMainWindowChat::deleteWholeChat()
{
    _LocalDbItemNode *db = addSmallStore("Delete-chat");
    select(chatNode(db, "Ann"));
    m_env->boxes->setNextAnswer(QMessageBox::Yes);
    m_window->miDeleteToolbar();

    const QList<MessageBoxCall> calls = boxes();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().text, QString("Confirm to delete Messages with this contact?"));
    QCOMPARE(uidsIn("Delete-chat"), QString("a1 b1 b2"));
    QCOMPARE(count("Delete-chat", "select count(*) from kik_chat"), 1);
    QCOMPARE(linksOfChat("Delete-chat", "bob@talk.kik.com"), 3);
    QCOMPARE(count("Delete-chat", "select count(*) from kik_chat_messages"), 3);
    QCOMPARE(childTexts(db), QStringList({ "Bob" }));
    QCOMPARE(AbsTreeItemModel::nodeFromIndex(m_tree->currentIndex()), static_cast<Node *>(db));
    QCOMPARE(label("lbChatName"), QString("All"));
    QCOMPARE(label("lbSMSCount"), QString("Messages: 3"));
}

// With no row selected the deletion still cleans the file: a link to a missing message goes and
// every chat's time is worked out again.
void TestMainWindowChat::deleteWithNothingSelectedCleansUp()
{
    _LocalDbItemNode *db = addSmallStore("Delete-none");
    QCOMPARE(sqlRun(dbFileOf("Delete-none"),
                 "insert into kik_chat_messages(chat_id, message_id) values(1, 999);"
                 "update kik_chat set last_ts = 0;"),
        QString());
    select(db);
    QVERIFY(m_list->selectionModel()->selectedRows().isEmpty());
    m_env->boxes->setNextAnswer(QMessageBox::Yes);
    m_window->miDelete();

    QCOMPARE(boxes().size(), 1);
    QCOMPARE(uidsIn("Delete-none"), QString("a1 a2 a3 b1 b2 o1"));
    QCOMPARE(
        count("Delete-none", "select count(*) from kik_chat_messages where message_id = 999"), 0);
    QCOMPARE(count("Delete-none", "select count(*) from kik_chat where last_ts > 0"), 2);
    QCOMPARE(childTexts(db), QStringList({ "Bob", "Ann" }));
    QCOMPARE(AbsTreeItemModel::nodeFromIndex(m_tree->currentIndex()), static_cast<Node *>(db));
    QCOMPARE(label("lbSMSCount"), QString("Messages: 6"));
}

// A chat whose user row the lookup by address cannot find (its address is NULL in the file):
// no chat row is deleted, not even one that belongs to no user; only messages that no chat
// holds go.
void TestMainWindowChat::deleteChatWhoseUserHasNoRow()
{
    _LocalDbItemNode *db = addSmallStore("Delete-no-user", [](const QString &file) {
        QCOMPARE(sqlRun(file,
                     "update kik_user set jid = NULL where jid = 'ann@talk.kik.com';"
                     "insert into kik_chat(_id, user_id, last_ts) values(50, 0, 1);"
                     "insert into kik_message(_id, uid, ts) values(50, 'h1', 1);"
                     "insert into kik_chat_messages(chat_id, message_id, ts) values(50, 50, 1);"),
            QString());
    });
    Node *ann = chatNode(db, "Ann");
    QVERIFY(ann);
    select(ann);
    m_env->boxes->setNextAnswer(QMessageBox::Yes);
    m_window->miDeleteChat();

    QCOMPARE(boxes().size(), 1);
    QCOMPARE(count("Delete-no-user", "select count(*) from kik_chat"), 3);
    QCOMPARE(count("Delete-no-user", "select count(*) from kik_chat_messages"), 7);
    QCOMPARE(uidsIn("Delete-no-user"), QString("a1 a2 a3 b1 b2 h1"));
    QCOMPARE(childTexts(db), QStringList({ "Bob", "Ann" }));
    QCOMPARE(AbsTreeItemModel::nodeFromIndex(m_tree->currentIndex()), static_cast<Node *>(db));
}

void TestMainWindowChat::fileAndViewKeptWhenNotDone_data()
{
    QTest::addColumn<bool>("wholeChat");
    QTest::addColumn<bool>("failing"); // answered Yes, but the first deletion fails
    QTest::newRow("no-to-selected-messages") << false << false;
    QTest::newRow("no-to-whole-chat") << true << false;
    QTest::newRow("failing-delete-of-messages") << false << true;
    QTest::newRow("failing-delete-of-chat") << true << true;
}

// Answered No, or a deletion that fails inside its transaction: the file is as it was, and so
// are the tree and the panes.
void TestMainWindowChat::fileAndViewKeptWhenNotDone()
{
    QFETCH(bool, wholeChat);
    QFETCH(bool, failing);
    const QString name = QString("Keep-%1-%2").arg(wholeChat).arg(failing);
    _LocalDbItemNode *db = addSmallStore(name, [&](const QString &file) {
        if (failing) {
            QCOMPARE(sqlRun(file,
                         QString("create trigger refuse before delete on %1 begin "
                                 "select raise(abort, 'deleting is refused'); end;")
                             .arg(wholeChat ? "kik_chat" : "kik_message")),
                QString());
        }
    });
    Node *ann = chatNode(db, "Ann");
    select(ann);
    if (!wholeChat)
        selectRows({ "a2" });
    const QByteArray before = readTestFile(dbFileOf(name));
    QVERIFY(!before.isEmpty());
    m_env->boxes->setNextAnswer(failing ? QMessageBox::Yes : QMessageBox::No);
    if (wholeChat)
        m_window->miDeleteChat();
    else
        m_window->miDelete();

    const QList<MessageBoxCall> calls = boxes();
    QCOMPARE(calls.size(), failing ? 2 : 1);
    QCOMPARE(calls.first().text,
        wholeChat ? QString("Confirm to delete Messages with this contact?")
                  : QString("Confirm to delete selected Messages?"));
    if (failing) {
        QCOMPARE(calls.at(1).icon, int(QMessageBox::Critical));
        QVERIFY2(calls.at(1).text.contains("deleting is refused"), qPrintable(calls.at(1).text));
    }
    QCOMPARE(readTestFile(dbFileOf(name)), before);
    QVERIFY(!QFile::exists(dbFileOf(name) + "-journal"));
    QCOMPARE(db->children.at(1), ann); // the tree was not rebuilt
    QCOMPARE(AbsTreeItemModel::nodeFromIndex(m_tree->currentIndex()), ann);
    QCOMPARE(label("lbSMSCount"), QString("Messages: 3"));
}

// A file that is not a database: the error box, empty panes, no chats; every selection tries
// again.
void TestMainWindowChat::damagedDatabase()
{
    Node *family = localDb("Family");
    select(family);
    Node *broken = localDb("Broken");
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_env->boxes->clear();
        select(family);
        select(broken);
        const QList<MessageBoxCall> calls = boxes();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().icon, int(QMessageBox::Critical));
        QVERIFY(calls.first().text.startsWith("An Error Occurred."));
        QVERIFY(broken->children.isEmpty());
        QCOMPARE(label("lbSMSCount"), QString("Messages: 0"));
        QCOMPARE(label("lbChatName"), QString());
        QCOMPARE(m_window->messageModel()->rowCount(), 0);
        QCOMPARE(m_window->bubbleView().currentPage(), 0);
    }
    QCOMPARE(readTestFile(dbFileOf("Broken")), QByteArray(4096, 'z'));
}

void TestMainWindowChat::phoneDepartureClearsPanes_data()
{
    QTest::addColumn<bool>("iPhone");
    QTest::newRow("android") << false;
    QTest::newRow("iphone") << true;
}

// A phone that goes away takes its node with it; the panes are cleared even though they showed
// a chat of a local database.
void TestMainWindowChat::phoneDepartureClearsPanes()
{
    QFETCH(bool, iPhone);
    ItemModelMain *model = m_window->sourceModel();
    int handle = 0;
    const int phones = int(model->deviceRoot->children.size());
    if (iPhone) {
        IOSDevice device;
        device.deviceName = "Pocket";
        device.device = &handle;
        model->addIOSDevice(device);
    } else {
        AndroidDevice device;
        device.serial = "SER1";
        device.model = "Live";
        model->addAndroidDevice(device);
    }
    Node *family = localDb("Family");
    select(family);
    select(chatNode(family, "Pat Quill"));
    QCOMPARE(label("lbSMSCount"), QString("Messages: 120"));

    if (iPhone)
        m_window->iosDeviceDisconnected(&handle);
    else
        m_window->androidDeviceDisconnected("SER1");
    QCOMPARE(model->deviceRoot->children.size(), phones);
    QCOMPARE(label("lbSMSCount"), QString("Messages: 0"));
    QCOMPARE(label("lbChatName"), QString());
    QCOMPARE(m_window->messageModel()->rowCount(), 0);
    QVERIFY(!m_tree->currentIndex().isValid());
    QVERIFY(boxes().isEmpty());
}

QTEST_MAIN(TestMainWindowChat)
#include "tst_mainwindow_chat.moc"
