#pragma once

#include "jobreporter.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

// A JobReporter for tests: records every post in order, can cancel the job when a given
// progress report arrives, and answers instructions (postTipsWait) at once or on demand.
// Safe to post to from a job thread while the test thread reads it. Header-only: a test that
// uses it links the model library.
class RecordingReporter : public JobReporter
{
public:
    enum Kind { Progress, Error, Succeed, TipsWait };
    struct Event
    {
        Kind kind;
        QString status; // Progress only
        int percent = 0; // Progress only
        QString text; // the detail line, or the message of the other kinds
    };

    void postUpdateProgress(const QString &status, int percent, const QString &text) override;
    void postErrorOccurred(const QString &message) override;
    void postSucceed(const QString &message) override;
    void postTipsWait(const QString &message) override;

    // Sets `cancelled` as the n-th progress report (counted from 1) arrives; 0 never cancels.
    void cancelAtProgress(int n);
    // When true (the default), an instruction is answered as soon as it is posted.
    void setAnswerTipsAtOnce(bool atOnce);
    // Answers the pending instruction (clears `tipsPending`).
    void answerTips() { tipsPending = false; }

    QList<Event> events() const;
    // Texts of the events of one kind, in order (the detail line for progress reports).
    QStringList texts(Kind kind) const;
    QList<int> percents() const;
    int count(Kind kind) const { return int(texts(kind).size()); }

private:
    mutable QMutex m_mutex;
    QList<Event> m_events;
    int m_progressCount = 0;
    int m_cancelAt = 0;
    bool m_answerTipsAtOnce = true;
};

inline void RecordingReporter::postUpdateProgress(
    const QString &status, int percent, const QString &text)
{
    QMutexLocker lock(&m_mutex);
    m_events.append({ Progress, status, percent, text });
    if (++m_progressCount == m_cancelAt)
        cancelled = true;
}

inline void RecordingReporter::postErrorOccurred(const QString &message)
{
    QMutexLocker lock(&m_mutex);
    m_events.append({ Error, {}, 0, message });
    cancelled = true; // the dialog ends as failed
}

inline void RecordingReporter::postSucceed(const QString &message)
{
    QMutexLocker lock(&m_mutex);
    m_events.append({ Succeed, {}, 0, message });
}

inline void RecordingReporter::postTipsWait(const QString &message)
{
    tipsPending = true;
    QMutexLocker lock(&m_mutex);
    m_events.append({ TipsWait, {}, 0, message });
    if (m_answerTipsAtOnce)
        tipsPending = false;
}

inline void RecordingReporter::cancelAtProgress(int n)
{
    QMutexLocker lock(&m_mutex);
    m_cancelAt = n;
}

inline void RecordingReporter::setAnswerTipsAtOnce(bool atOnce)
{
    QMutexLocker lock(&m_mutex);
    m_answerTipsAtOnce = atOnce;
}

inline QList<RecordingReporter::Event> RecordingReporter::events() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

inline QStringList RecordingReporter::texts(Kind kind) const
{
    QMutexLocker lock(&m_mutex);
    QStringList out;
    for (const Event &e : m_events) {
        if (e.kind == kind)
            out.append(e.text);
    }
    return out;
}

inline QList<int> RecordingReporter::percents() const
{
    QMutexLocker lock(&m_mutex);
    QList<int> out;
    for (const Event &e : m_events) {
        if (e.kind == Progress)
            out.append(e.percent);
    }
    return out;
}
