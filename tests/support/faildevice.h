#pragma once

#include <QIODevice>

// An in-memory device that stops after a number of bytes, for cut and lying streams: reads
// deliver at most `limit` bytes of `data` in total, writes accept at most `limit` bytes in total
// (later calls fail). It can present itself as sequential (no size), like a socket or a pipe.
// It does not seek. Open it before use.
class FailDevice : public QIODevice
{
public:
    FailDevice(const QByteArray &data, qint64 limit, bool sequential = false);

    bool isSequential() const override { return m_sequential; }
    qint64 size() const override { return m_sequential ? 0 : m_data.size(); }
    bool seek(qint64) override { return false; }
    // What was written so far.
    QByteArray written() const { return m_written; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QByteArray m_data;
    QByteArray m_written;
    qint64 m_readPos = 0;
    qint64 m_left;
    bool m_sequential;
};
