#include "log.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTime>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

struct LogState
{
    QMutex mutex;
    QString folder;
    QFile file;
};

// Never destroyed: a message emitted by a destructor at exit still finds the state. The file
// is flushed after every line, so nothing is lost when the process ends without closing it.
LogState &state()
{
    static LogState *s = new LogState;
    return *s;
}

thread_local bool t_inHandler = false;

const char *typeTag(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "(D %1) %2\n";
    case QtWarningMsg:
        return "(W %1) %2\n";
    case QtCriticalMsg:
        return "(C %1) %2\n";
    case QtFatalMsg:
        return "(F %1) %2\n";
    default:
        return "(%1) %2\n";
    }
}

void openFile(LogState &s)
{
    const QString name = QStringLiteral("log-%1.txt")
                             .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    if (!QFile::exists(s.folder))
        QDir().mkpath(s.folder);
    s.file.setFileName(QDir(s.folder).absoluteFilePath(name));
    s.file.open(QIODevice::ReadWrite | QIODevice::Append);
}

} // namespace

void initLog(const QString &folder, int keepFiles)
{
    LogState &s = state();
    {
        QMutexLocker lock(&s.mutex);
        s.folder = folder;
        if (s.file.isOpen())
            s.file.close();
    }

    QStringList names = QDir(folder).entryList(QDir::Files, QDir::NoSort);
    std::sort(names.begin(), names.end()); // by UTF-16 code units: yyyyMMdd names sort by age
    const qsizetype excess = names.size() - qMax(keepFiles, 0);
    for (qsizetype i = 0; i < excess; ++i)
        QFile::remove(QDir(folder).absoluteFilePath(names.at(i)));

    qInstallMessageHandler(logMessageHandler);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const QByteArray raw = message.toUtf8();
    if (t_inHandler) {
        // Emitted from inside this handler (the file layer warning about itself): taking the
        // lock again would wait forever.
        std::fprintf(stderr, "%s\n", raw.constData());
        return;
    }
    t_inHandler = true;

    const QString time = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    const QByteArray line = QString::fromLatin1(typeTag(type)).arg(time).arg(message).toUtf8();

    LogState &s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (type == QtDebugMsg) {
            std::fwrite(raw.constData(), 1, raw.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        if (!s.file.isOpen() && !s.folder.isEmpty())
            openFile(s);
        if (s.file.isOpen()) {
            s.file.write(line);
            s.file.flush();
        }
    }

    t_inHandler = false;
    if (type == QtFatalMsg)
        std::abort();
}
