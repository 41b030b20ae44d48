/*
 * Brings a job's progress, tips and result to a dialog on the GUI thread. The post functions wrap
 * their arguments in slot calls by name; the slots touch the widgets and end the dialog through
 * done(), with 1 for success and 0 for an error or a cancel. done() emits finished, so onFinish
 * records the end and later requests return early.
 */
#include "progressform.h"

#include "messagebox.h"
#include "ui_progressform.h"

ProgressForm::ProgressForm(const QString &title, QWidget *parent)
    : QDialog(parent)
    , mover(this)
    , ui(new Ui::ProgressForm)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(::styleSheet()); // the application style sheet, not the widget's own
    connect(this, &QDialog::finished, this, &ProgressForm::onFinish);
    connect(ui->btnCancel, &QPushButton::pressed, this, &ProgressForm::cancel);
    setWindowTitle(title);
    ui->lbStatus->setText(title);
}

ProgressForm::~ProgressForm()
{
    delete ui;
}

void ProgressForm::postUpdateProgress(const QString &status, int percent, const QString &text)
{
    QMetaObject::invokeMethod(this, "updateProgress", Qt::AutoConnection, Q_ARG(QString, status),
        Q_ARG(int, percent), Q_ARG(QString, text));
}

void ProgressForm::postErrorOccurred(const QString &message)
{
    QMetaObject::invokeMethod(this, "errorOccurred", Qt::AutoConnection, Q_ARG(QString, message));
}

void ProgressForm::postSucceed(const QString &message)
{
    QMetaObject::invokeMethod(this, "succeed", Qt::AutoConnection, Q_ARG(QString, message));
}

void ProgressForm::postTipsWait(const QString &message)
{
    // Set before posting: the slot may run at once and clear the flag, and setting it afterwards
    // would leave it true.
    tipsPending = true;
    QMetaObject::invokeMethod(this, "tipsWait", Qt::AutoConnection, Q_ARG(QString, message));
}

void ProgressForm::setCancelEnabled(bool enabled)
{
    ui->btnCancel->setEnabled(enabled);
}

void ProgressForm::updateProgress(QString status, int percent, QString text)
{
    if (m_ended)
        return;
    if (!status.isEmpty())
        ui->lbStatus->setText(status);
    // A negative percent keeps the bar's value: with the bar at 40, -1 and an empty text show
    // "Progress:40%".
    if (percent < 0)
        percent = ui->progressBar->value();
    ui->progressBar->setValue(percent);
    if (text.isEmpty())
        text = QStringLiteral("Progress:%1%").arg(percent);
    ui->lbProgress->setText(text);
}

void ProgressForm::errorOccurred(QString message)
{
    if (m_ended)
        return;
    showError(message);
    done(0);
}

void ProgressForm::succeed(QString message)
{
    if (m_ended)
        return;
    if (!message.isEmpty())
        showInformation(message);
    done(1);
}

void ProgressForm::onFinish(int result)
{
    m_ended = true;
    // An error also ends with 0, so it sets cancelled too.
    cancelled = (result == 0);
}

void ProgressForm::tipsWait(QString message)
{
    if (m_ended)
        return; // the job's wait ends on `cancelled`
    showInformation(message);
    tipsPending = false;
}

void ProgressForm::cancel()
{
    if (m_ended)
        return;
    emit userCacel();
    done(0);
}
