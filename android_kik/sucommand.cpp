#include "sucommand.h"

#include "common.h"
#include "simpleprotocol.h"

#include <stdexcept>

using namespace simpleprotocol;

QString shellQuoteThrow(const QString &text)
{
    QString word;
    word.reserve(text.size() + 2);
    word += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0)) {
            throw std::runtime_error(QStringLiteral("invalid path for the phone's shell: %1")
                                         .arg(QString(text)
                                                  .replace(QLatin1Char('\n'), QLatin1String("\\n"))
                                                  .replace(QLatin1Char('\r'), QLatin1String("\\r"))
                                                  .replace(QChar(0), QLatin1String("\\0")))
                                         .toStdString());
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('$')
            || c == QLatin1Char('`'))
            word += QLatin1Char('\\');
        word += c;
    }
    word += QLatin1Char('"');
    return word;
}

int su_command(QIODevice *session, const QString &command)
{
    const QString tag = QStringLiteral("$sucmd:");
    sendCommandThrow(session, tag, command, true, NoTimeLimit);
    const QString reply = expectCommandThrow(session, tag, NoTimeLimit);
    bool ok = false;
    int code = reply.mid(tag.size()).toInt(&ok, 10);
    if (!ok)
        code = 0;
    qDebug("su command, %s return %d.", command.toLocal8Bit().constData(), code);
    return code;
}

int su_cpfile(QIODevice *session, const QString &source, const QString &target)
{
    const QString quotedSource = shellQuoteThrow(source);
    const QString quotedTarget = shellQuoteThrow(target);
    const int code
        = su_command(session, QStringLiteral("dd if=%1 of=%2").arg(quotedSource, quotedTarget));
    su_command(session, QStringLiteral("chmod 777 %1").arg(quotedTarget));
    return code;
}

bool su_existsThrow(QIODevice *session, const QString &path)
{
    const QString command = QStringLiteral("test -e %1").arg(shellQuoteThrow(path));
    const int code = su_command(session, command);
    if (code != 0 && code != 1) {
        throw std::runtime_error(
            QStringLiteral("%1 failed with exit code %2.").arg(command).arg(code).toStdString());
    }
    return code == 0;
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

QString suFolderOf(const QString &storage1)
{
    if (!storage1.startsWith(QLatin1Char('/')) || hasControlCharacter(storage1))
        return QString();
    const QStringList parts = storage1.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'))
        + (parts.isEmpty() ? QString() : QStringLiteral("/")) + QStringLiteral("Kik/su");
}

QString archiveNameOf(const QString &uid)
{
    for (const QChar c : uid) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
            || c == QLatin1Char('_') || c == QLatin1Char('-');
        if (!plain)
            return md5Hex(uid);
    }
    return uid;
}
