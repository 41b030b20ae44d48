#pragma once

#include "jobreporter.h"
#include "winmovable.h"

#include <QDialog>

namespace Ui {
class ProgressForm;
}

// The small modal, frameless dialog in front of the main window while a job runs: a status
// line, a progress bar, a detail line and a Cancel button. It is the job's only channel to the
// user: the job calls the post operations from its own thread, and the form carries them out
// on the GUI thread through its slots, invoked by name.
//
// Launch pattern: build the form and the job, start the job, ok = exec() == 1 && !cancelled,
// then wait for the job without a time limit; use the job's results only when ok.
class ProgressForm : public QDialog, public JobReporter
{
    Q_OBJECT

public:
    explicit ProgressForm(const QString &title, QWidget *parent = nullptr);
    ~ProgressForm() override;

    // Thread-safe: each queues a call of the slot of the same name (a direct call on the GUI
    // thread) and returns at once. postTipsWait sets tipsPending before it posts.
    void postUpdateProgress(const QString &status, int percent, const QString &text) override;
    void postErrorOccurred(const QString &message) override;
    void postSucceed(const QString &message) override;
    void postTipsWait(const QString &message) override;

    void setCancelEnabled(bool enabled);

    // Neither Enter nor Escape nor anything else ends the dialog this way; only the slots do.
    void accept() override { }
    void reject() override { }

signals:
    void userCacel();

public slots:
    void updateProgress(QString status, int percent, QString text);
    void errorOccurred(QString message);
    void succeed(QString message);
    void onFinish(int result);
    void tipsWait(QString message);
    void cancel();

private:
    WinMovable mover;
    Ui::ProgressForm *ui;
    // Set once the dialog has ended: requests a job posted before it noticed are dropped, so a
    // late success can neither show a box nor turn a cancel into an accepted end.
    bool m_ended = false;
};
