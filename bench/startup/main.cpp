// Start-up benchmark: the time from process start to the main window shown, with a data folder
// holding 50 local databases and two kept device copies of 10,000 messages each (a copy of an
// iPhone's messenger container and a copy of an Android phone's data), next to the
// same program's time with an empty data folder, in the same run. Target: at most 1.5 times.
//
// The program runs itself as the child ("--child <data home>"): the child is the program's
// own start (startProgram) with a hook that reports once the window is exposed and then closes
// it. The parent times each child from QProcess::start to that report. Runs alternate between
// the two data folders; each figure is the median of --runs runs (default 7).
//
// A stand-in adb that answers at once goes first on PATH, so the device monitor neither starts
// a real adb server nor waits for one.
//
//   startup [--runs N] [--messages N] [--databases N] [--work FOLDER]    (needs a display:
//   run it under xvfb-run -a)
#include "androidkikfixture.h"
#include "ioskikfixture.h"
#include "itemmodelmain.h"
#include "kikentity.h"
#include "localstorefixture.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "mobiledeviceloader.h"
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>

namespace {

// A copy of an iPhone's messenger container with `messages` messages in `chats` chats.
bool writeIPhoneCopy(const QString &root, int messages, int chats)
{
    IosKikDbBuilder b(root);
    b.begin();
    QList<qint64> chatPks;
    for (int c = 0; c < chats; ++c) {
        const qint64 user = b.addUser(QString("ios-user%1@talk.example").arg(c),
            QString("iPhone contact %1").arg(c), QString("user%1").arg(c));
        chatPks << b.addChat(user, 600000000.0 + messages * 37.0);
    }
    for (int i = 0; i < messages; ++i) {
        const qint64 m = b.addMessage(i % 3 == 0 ? 2 : 1, 0, 600000000.0 + 37.0 * i, {},
            QString("Message number %1 of the benchmark, with some text.").arg(i),
            QString("ios-msg-%1").arg(i));
        b.linkChatMessage(chatPks.at(i % chats), m);
    }
    b.updateMax();
    b.commit();
    b.close();
    return b.ok();
}

// A copy of an Android phone's data (its messenger database below root) with `messages`
// messages in `chats` chats.
bool writeAndroidCopy(const QString &root, int messages, int chats)
{
    AndroidKikDbBuilder b(AndroidKikFixture::dbPathUnder(root));
    b.begin();
    QStringList jids;
    for (int c = 0; c < chats; ++c) {
        jids << QString("android-user%1@talk.example").arg(c);
        b.addContact(jids.last(), QString("Android contact %1").arg(c), QString("user%1").arg(c));
    }
    for (int i = 0; i < messages; ++i) {
        const QString &jid = jids.at(i % chats);
        b.addMessage(jid, jid, 1420070400000LL + 37000LL * i, QString("android-msg-%1").arg(i),
            i % 3 == 0, QString("Message number %1 of the benchmark, with some text.").arg(i));
    }
    b.commit();
    b.close();
    return b.ok();
}

// One data set of `chats` chats sharing `messages` messages, each chat with its own contact.
KikDataPtr makeData(int messages, int chats, const QString &tag)
{
    KikDataPtr data;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1420070400, Qt::UTC);
    QList<_KikChat *> chatList;
    for (int c = 0; c < chats; ++c) {
        auto *u = new _KikUser;
        u->_id = c + 1;
        u->jid = QStringLiteral("%1-user%2@talk.example").arg(tag).arg(c);
        u->display_name = QStringLiteral("Contact %1").arg(c);
        data->users.insert(u->_id, u);
        auto *chat = new _KikChat;
        chat->_id = c + 1;
        chat->user = u;
        data->chats.insert(chat->_id, chat);
        chatList << chat;
    }
    for (int i = 0; i < messages; ++i) {
        auto *m = new _KikMessage;
        m->_id = m->sortId = i + 1;
        m->uid = QStringLiteral("%1-msg-%2").arg(tag).arg(i);
        m->body = QStringLiteral("Message number %1 of the benchmark, with some text.").arg(i);
        m->was_me = i % 3 == 0;
        m->ts = start.addSecs(37LL * i);
        m->chat = chatList.at(i % chats);
        m->chat->messages << m;
        m->chat->last_ts = m->ts;
        data->messages.insert(m->_id, m);
    }
    return data;
}

QString dataFolder(const QString &home)
{
    return home + "/QuillMarten/7D1F0C93B54E2A86F0B7C31D9E42A5F8";
}

bool writeAdbStandIn(const QString &folder)
{
    QFile adb(folder + "/adb");
    if (!adb.open(QIODevice::WriteOnly))
        return false;
    adb.write("#!/bin/sh\n"
              "case \"$1\" in\n"
              "  start-server) echo '* daemon started successfully' ;;\n"
              "  devices) echo 'List of devices attached'; echo ;;\n"
              "esac\n");
    adb.close();
    return adb.setPermissions(
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    // A box would wait for a click: report it and answer.
    setMessageBoxResponder([](const MessageBoxCall &call) {
        std::fprintf(stderr, "box: %s\n", qPrintable(call.text));
        return 0x00000400; // Ok
    });
    StartupSeams seams;
    QString error;
    if (!mobiledevice_load(error)) {
        // Without the stand-in libraries the start would end at the library check; the
        // benchmark then measures the rest of the start.
        std::fprintf(stderr, "note: %s; the library check is skipped\n", qPrintable(error));
        seams.loadAppleLibraries = [] { return true; };
    }
    seams.windowShown = [](MainWindow &window) {
        auto *timer = new QTimer(&window);
        QObject::connect(timer, &QTimer::timeout, &window, [&window] {
            if (window.windowHandle() && window.windowHandle()->isExposed()) {
                // What the tree holds, so that the parent sees the copies were loaded.
                qsizetype messages = 0;
                for (const auto *node : window.sourceModel()->deviceRoot->children)
                    messages += static_cast<const _AbsDBItemNode *>(node)->data.messages().size();
                std::printf("shown %lld %lld\n",
                    qlonglong(window.sourceModel()->localDbRoot->children.size()),
                    qlonglong(messages));
                std::fflush(stdout);
                window.close();
            }
        });
        timer->start(1);
    };
    return startProgram(app, seams);
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);

    QCoreApplication app(argc, argv);
    int runs = 7, messages = 10000, databases = 50;
    QString work;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--runs")
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--messages")
            messages = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--databases")
            databases = std::max(0, args[i + 1].toInt());
        else if (args[i] == "--work")
            work = args[i + 1];
    }
    QTemporaryDir temp(work.isEmpty() ? QDir::tempPath() + "/startup-bench-XXXXXX"
                                      : work + "/startup-bench-XXXXXX");
    if (!temp.isValid()) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 1;
    }
    const QString emptyHome = temp.filePath("empty");
    const QString fullHome = temp.filePath("full");
    const QString bin = temp.filePath("bin");
    QDir().mkpath(emptyHome);
    QDir().mkpath(bin);
    if (!writeAdbStandIn(bin)) {
        std::fprintf(stderr, "cannot write the adb stand-in\n");
        return 1;
    }

    std::printf("preparing: %d local databases, two kept copies of %d messages each\n", databases,
        messages);
    try {
        const QDir data(dataFolder(fullHome));
        for (int i = 0; i < databases; ++i)
            writeLocalStoreThrow(
                QDir(
                    data.filePath(QString("local_databases/db%1").arg(i, 2, 10, QLatin1Char('0')))),
                makeData(20, 2, QString("db%1").arg(i)));
        if (!writeIPhoneCopy(data.filePath("virtual_ios/kept-iphone"), messages, 40)
            || !writeAndroidCopy(data.filePath("virtual_android/kept-android"), messages, 40))
            throw std::runtime_error("a kept copy could not be written");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cannot write the data: %s\n", e.what());
        return 1;
    }

    // The stand-in Apple libraries the build puts beside the program.
    const QString common = QStringLiteral(VINTELBAR_BIN_DIR "/CommonFiles/Apple/");
    // Each run must show what its data folder holds: "<databases> <messages of the copies>".
    const auto timeOnce = [&](const QString &home, bool showErrors) -> double {
        const QByteArray expected = home == fullHome
            ? QByteArray::number(databases) + ' ' + QByteArray::number(2LL * messages)
            : QByteArray("0 0");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", home);
        env.insert("PATH", bin + ":" + env.value("PATH"));
        env.insert("VINTELBAR_WEB_HOST", "");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        if (!env.contains("VINTELBAR_MOBILEDEVICE_DIR"))
            env.insert("VINTELBAR_MOBILEDEVICE_DIR", common + "Mobile Device Support");
        if (!env.contains("VINTELBAR_COREFOUNDATION_DIR"))
            env.insert("VINTELBAR_COREFOUNDATION_DIR", common + "Apple Application Support");
        child.setProcessEnvironment(env);
        if (showErrors)
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        else
            child.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        child.start(QCoreApplication::applicationFilePath(), { "--child" });
        double ms = -1;
        QByteArray out;
        while (child.waitForReadyRead(60000)) {
            out += child.readAllStandardOutput();
            const qsizetype at = out.indexOf("shown ");
            if (at >= 0 && out.indexOf('\n', at) > at) {
                ms = timer.nsecsElapsed() / 1e6;
                const QByteArray seen = out.mid(at + 6, out.indexOf('\n', at) - at - 6);
                if (seen != expected) {
                    std::fprintf(stderr, "the window showed %s, not %s\n", seen.constData(),
                        expected.constData());
                    ms = -1;
                }
                break;
            }
        }
        if (!child.waitForFinished(60000))
            child.kill();
        return ms;
    };

    QList<double> empty, full;
    // The first run warms the file cache of the program and its libraries, and shows what the
    // child says.
    timeOnce(emptyHome, true);
    for (int r = 0; r < runs; ++r) {
        const double e = timeOnce(emptyHome, false);
        const double f = timeOnce(fullHome, false);
        if (e < 0 || f < 0) {
            std::fprintf(stderr, "a run did not show the window\n");
            return 1;
        }
        empty << e;
        full << f;
    }
    const double me = median(empty), mf = median(full);
    std::printf("start to window shown, median of %d runs:\n", runs);
    std::printf("  empty data folder                               %8.1f ms\n", me);
    std::printf(
        "  %d local databases + 2 kept copies x %d msgs   %8.1f ms\n", databases, messages, mf);
    std::printf("  ratio %.2f (target at most 1.50)\n", mf / me);
    return 0;
}
