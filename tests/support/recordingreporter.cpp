/*
 * Posts from the job append to one event list and the readers copy out of it, both under the same
 * mutex. The job is answered through the inherited flags cancelled and tipsPending.
 */
#include "recordingreporter.h"

#include <QMutexLocker>

void RecordingReporter::postUpdateProgress(const QString &status, int percent, const QString &text)
{
    QMutexLocker lock(&m_mutex);
    m_events.append({ Progress, status, percent, text });
    // The count is 1 at the first report, so 0 never matches. A number already passed does not
    // match either.
    if (++m_progressCount == m_cancelAt)
        cancelled = true;
}

void RecordingReporter::postErrorOccurred(const QString &message)
{
    QMutexLocker lock(&m_mutex);
    m_events.append({ Error, {}, 0, message });
    cancelled = true; // the dialog ends as failed
}

void RecordingReporter::postSucceed(const QString &message)
{
    QMutexLocker lock(&m_mutex);
    m_events.append({ Succeed, {}, 0, message });
}

void RecordingReporter::postTipsWait(const QString &message)
{
    // Set before the event can be seen, so that a test answering on sight of it is not overwritten
    // by a late true.
    tipsPending = true;
    QMutexLocker lock(&m_mutex);
    m_events.append({ TipsWait, {}, 0, message });
    if (m_answerTipsAtOnce)
        tipsPending = false;
}

void RecordingReporter::cancelAtProgress(int n)
{
    QMutexLocker lock(&m_mutex);
    m_cancelAt = n;
}

void RecordingReporter::setAnswerTipsAtOnce(bool atOnce)
{
    QMutexLocker lock(&m_mutex);
    m_answerTipsAtOnce = atOnce;
}

QList<RecordingReporter::Event> RecordingReporter::events() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

QStringList RecordingReporter::texts(Kind kind) const
{
    QMutexLocker lock(&m_mutex);
    QStringList out;
    for (const Event &e : m_events) {
        if (e.kind == kind)
            out.append(e.text);
    }
    return out;
}

QList<int> RecordingReporter::percents() const
{
    QMutexLocker lock(&m_mutex);
    QList<int> out;
    for (const Event &e : m_events) {
        if (e.kind == Progress)
            out.append(e.percent);
    }
    return out;
}
