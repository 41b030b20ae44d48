#include "iosphonedbswap.h"

#include "afcclient.h"

#include <QStringList>
#include <QtDebug>
#include <exception>
#include <stdexcept>

namespace {

// The -shm first: the messenger rebuilds a missing -shm from the -wal, so while the -wal is in
// its place the old database is whole. The -journal last: without it a database the messenger
// left in the middle of a change is half-written.
const char *const kSideSuffixes[] = { "-shm", "-wal", "-journal" };
const QString kAsideSuffix = QStringLiteral(".vintelbar-old");
// Names tried for one aside file; more are left over only from that many failed transfers.
constexpr int kAsideNames = 100;

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

} // namespace

IOSPhoneDbSwap::IOSPhoneDbSwap(AfcClient &afc, const QString &database, const QString &newDatabase)
    : m_afc(afc)
    , m_database(database)
    , m_newDatabase(newDatabase)
{
}

void IOSPhoneDbSwap::swapThrow()
{
    QList<Aside> sides;
    try {
        for (const char *suffix : kSideSuffixes) {
            const QString path = m_database + QLatin1String(suffix);
            if (m_afc.statThrow(path).exists())
                sides.append({ path, freeNameThrow(path) });
        }
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()) + removeNew());
    }

    QList<Aside> moved;
    for (const Aside &side : std::as_const(sides)) {
        // Counted as moved before the answer: a rename whose answer is lost may have happened.
        moved.append(side);
        if (!m_afc.rename(side.path, side.aside))
            rollBackThrow(
                moved, QStringLiteral("can not move %1 aside on the iPhone.").arg(side.path));
    }

    if (!m_afc.rename(m_newDatabase, m_database)) {
        const QString text = QStringLiteral("can not replace %1 on the iPhone.").arg(m_database);
        // Only the new file still standing under its own name shows that the rename did not
        // happen; without that the aside files may belong to either database and stay.
        bool newStands = false;
        try {
            newStands = m_afc.statThrow(m_newDatabase).exists();
        } catch (const std::exception &) {
        }
        if (newStands)
            rollBackThrow(moved, text);
        if (moved.isEmpty())
            fail(text + removeNew());
        fail(text
            + QStringLiteral(" The old side files may be left on the iPhone as: %1. While %2 is "
                             "there, %3 is the old database and needs them back under their "
                             "names; otherwise it is the new one and they can be removed.")
                  .arg(asideList(moved), m_newDatabase, m_database));
    }

    for (const Aside &side : std::as_const(moved)) {
        if (!m_afc.remove(side.aside))
            qWarning() << "the old" << side.path << "stays on the iPhone as" << side.aside;
    }
}

QString IOSPhoneDbSwap::removeNew()
{
    if (m_afc.remove(m_newDatabase))
        return QString();
    try {
        if (!m_afc.statThrow(m_newDatabase).exists())
            return QString();
    } catch (const std::exception &) {
    }
    return QStringLiteral(" %1 may be left on the iPhone.").arg(m_newDatabase);
}

// A name beside path that no file has: an aside file left by an earlier transfer may be all that
// holds some old messages, so it is never replaced.
QString IOSPhoneDbSwap::freeNameThrow(const QString &path) const
{
    for (int i = 1; i <= kAsideNames; ++i) {
        const QString name
            = path + kAsideSuffix + (i == 1 ? QString() : QLatin1Char('-') + QString::number(i));
        if (!m_afc.statThrow(name).exists())
            return name;
    }
    fail(QStringLiteral("can not move %1 aside on the iPhone: every name for it is taken.")
             .arg(path));
}

// Renames one aside file back; false when it may still be aside.
bool IOSPhoneDbSwap::putBack(const Aside &a)
{
    if (m_afc.rename(a.aside, a.path))
        return true;
    // A rename aside that never happened leaves nothing to put back.
    try {
        return !m_afc.statThrow(a.aside).exists();
    } catch (const std::exception &) {
        return false;
    }
}

void IOSPhoneDbSwap::rollBackThrow(const QList<Aside> &moved, const QString &text)
{
    QList<Aside> left;
    for (auto a = moved.crbegin(); a != moved.crend(); ++a) {
        if (!putBack(*a))
            left.prepend(*a);
    }
    QString message = text;
    if (!left.isEmpty())
        message += QStringLiteral(" The iPhone keeps the old database %1, but its side files could "
                                  "not be put back and may be left as: %2.")
                       .arg(m_database, asideList(left));
    fail(message + removeNew());
}

QString IOSPhoneDbSwap::asideList(const QList<Aside> &files)
{
    QStringList parts;
    for (const Aside &a : files)
        parts.append(QStringLiteral("%1 (for %2)").arg(a.aside, a.path));
    return parts.join(QStringLiteral(", "));
}
