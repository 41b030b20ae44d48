/*
 * Serves reads and takes writes from one shared byte budget, m_left, and fails once it is used up.
 */
#include "faildevice.h"

#include <algorithm>

FailDevice::FailDevice(const QByteArray &data, qint64 limit, bool sequential)
    : m_data(data)
    , m_left(limit)
    , m_sequential(sequential)
{
}

qint64 FailDevice::readData(char *data, qint64 maxSize)
{
    const qint64 n = std::min({ maxSize, m_left, qint64(m_data.size()) - m_readPos });
    // Spent budget gives -1, an error; exhausted data with budget left gives 0.
    if (n <= 0)
        return m_left <= 0 ? -1 : 0;
    std::copy_n(m_data.constData() + m_readPos, n, data);
    m_readPos += n;
    m_left -= n;
    return n;
}

qint64 FailDevice::writeData(const char *data, qint64 size)
{
    const qint64 n = std::min(size, m_left);
    if (n <= 0)
        return -1;
    m_written.append(data, n);
    m_left -= n;
    return n;
}
