// Bubble page benchmark: the program's own time to draw one page of a chat in the chat pane, for
// a chat of 1,000 messages and one of 100,000 (the same messages, repeated), next to each other:
//   (a) showBubble: the chat's first page is built and handed to the web view
//   (b) lastPage:   moving to the chat's last page
// Both are timed up to the hand-over to the web engine (setHtml's data URL), not its layout and
// paint, which happen later on the engine's own threads. The figure for 100,000 messages should
// equal the one for 1,000: only one page of 50 bubbles is ever built.
// The messages mix plain text, emoji, smileys (render_ins spans), group senders, pictures and
// cards, as a real chat does. Each figure is the best of --runs runs (default 5). For scale, the
// last column gives the time of the one sort the window makes when a chat is selected.
//
//   QTWEBENGINE_DISABLE_SANDBOX=1 xvfb-run -a build/bench/bubble_page [--runs N] [--no-view]
#include "kikbubbleviewmgr.h"
#include "kikentity.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <cstdio>
#include <functional>

namespace {

// One smiley span as the messenger stores it: record 0x0A of 8 bytes, start 15, end 17, type ":)".
const QByteArray smileySpan = QByteArray::fromHex("0a08080f10111a023a29");

// A group chat of `count` messages; every tenth message carries a picture or a card.
KikMessageList makeChat(KikData *data, int count, const QString &previewFile)
{
    auto *group = new _KikUser;
    group->_id = 1;
    group->is_group = true;
    group->display_name = QStringLiteral("Weekend hikers");
    data->users.insert(group->_id, group);
    QList<_KikUser *> members;
    for (int i = 0; i < 8; ++i) {
        auto *u = new _KikUser;
        u->_id = 2 + i;
        u->display_name = QStringLiteral("Member %1 \U0001F600").arg(i);
        data->users.insert(u->_id, u);
        members << u;
    }
    auto *chat = new _KikChat;
    chat->_id = 1;
    chat->user = group;
    data->chats.insert(chat->_id, chat);

    const QDateTime start = QDateTime::fromSecsSinceEpoch(1420070400, Qt::UTC);
    KikMessageList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto *m = new _KikMessage;
        m->_id = i + 1;
        m->sortId = m->_id;
        m->uid = QStringLiteral("uid-%1").arg(i);
        m->ts = start.addSecs(qint64(i) * 37);
        m->was_me = i % 3 == 0;
        m->chat = chat;
        m->target_user = members.at(i % members.size());
        switch (i % 10) {
        case 3:
            m->app_id = QStringLiteral("com.kik.ext.camera");
            m->previewPath = previewFile;
            m->contentPath = previewFile + QStringLiteral(".missing");
            m->attachment.insert(QStringLiteral("string:file-url"),
                QStringLiteral("https://img.example/%1.jpg").arg(i));
            break;
        case 7:
            m->app_id = QStringLiteral("com.kik.cards");
            m->sub_app_id = QStringLiteral("Memes");
            m->attachment.insert(QStringLiteral("extra:jsonData"),
                QStringLiteral("{\"id\":%1,\"image\":\"/m/%1.png\"}").arg(i));
            break;
        case 5:
            m->body = QStringLiteral("That was great ") + QChar(0xE056) + QStringLiteral(" <3 & see you");
            m->render_ins = smileySpan;
            break;
        default:
            m->body = QStringLiteral("Message number %1: are we still on for Saturday? \U0001F604 "
                                     "Bring water & snacks, it's a long way up.")
                          .arg(i);
        }
        chat->messages.append(m);
        data->messages.insert(m->_id, m);
        list << m;
    }
    return list;
}

double bestOf(int runs, const std::function<void()> &setup, const std::function<void()> &timed)
{
    double best = 1e18;
    for (int r = 0; r < runs; ++r) {
        setup();
        QElapsedTimer t;
        t.start();
        timed();
        best = qMin(best, t.nsecsElapsed() / 1e6);
        // Let the engine take the page, so runs do not pile up loads.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int runs = 5;
    bool withView = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = qMax(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--no-view"))
            withView = false;
    }

    QTemporaryDir dir;
    const QString preview = dir.filePath(QStringLiteral("preview.jpg"));
    QFile f(preview);
    if (f.open(QIODevice::WriteOnly))
        f.write("jpeg");
    f.close();

    QWebEngineView *view = nullptr;
    if (withView) {
        view = new QWebEngineView;
        view->resize(500, 700);
        view->show();
    }

    std::printf("bubble page: best of %d runs, program's own time up to the web engine%s\n", runs,
        withView ? "" : " (no view: page text only)");
    std::printf("%12s %16s %16s %16s\n", "messages", "showBubble ms", "lastPage ms", "(sort ms)");
    double first[2] = { 0, 0 };
    double last[2] = { 0, 0 };
    const int sizes[2] = { 1000, 100000 };
    for (int k = 0; k < 2; ++k) {
        KikData data;
        const KikMessageList list = makeChat(&data, sizes[k], preview);
        KikBubbleViewMgr mgr;
        if (view)
            mgr.setWebView(view);
        first[k] = bestOf(runs, [&] { mgr.showBubble({}); }, [&] { mgr.showBubble(list); });
        last[k] = bestOf(runs, [&] { mgr.firstPage(); }, [&] { mgr.lastPage(); });
        // For scale: the window sorts a chat once when it is selected, before both panes get it.
        KikMessageList sorted;
        const double sort = bestOf(
            runs, [&] { sorted = list; }, [&] { sortMessages(sorted, Qt::DescendingOrder); });
        std::printf("%12d %16.2f %16.2f %16.2f\n", sizes[k], first[k], last[k], sort);
        if (view)
            view->setPage(nullptr);
    }
    std::printf("ratio 100,000 / 1,000 messages: showBubble %.2f, lastPage %.2f\n",
        first[1] / first[0], last[1] / last[0]);
    std::printf("target: each under 50 ms\n");
    delete view;
    return 0;
}
