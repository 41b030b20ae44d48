#pragma once

#include "jobreporter.h"

#include <QList>
#include <QMutex>
#include <QStringList>

// A JobReporter for tests: records every post in order, can cancel the job when a given
// progress report arrives, and answers instructions (postTipsWait) at once or on demand.
// Safe to post to from a job thread while the test thread reads it.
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
    int count(Kind kind) const { return texts(kind).size(); }

private:
    mutable QMutex m_mutex;
    QList<Event> m_events;
    int m_progressCount = 0;
    int m_cancelAt = 0;
    bool m_answerTipsAtOnce = true;
};
