#pragma once

// Small helpers shared by the file-service tests.

#include <QByteArray>
#include <QString>
#include <exception>
#include <functional>

// The text of the exception fn throws: what() of a std::exception, "int N" for a thrown integer
// (a cancelled copy throws -1), empty when nothing is thrown.
inline QString errorOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (int code) {
        return QStringLiteral("int %1").arg(code);
    }
    return QString();
}

// size bytes that differ from one position to the next and from seed to seed.
inline QByteArray pattern(int size, int seed = 0)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 13 + seed + i / 509) & 0xFF);
    return b;
}
