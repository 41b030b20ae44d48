#include "androidwifiform.h"

#include "androidconnectwithwifithread.h"
#include "messagebox.h"
#include "progressform.h"
#include "ui_androidwifiform.h"

#include <QRegularExpression>

AndroidWIFIForm::AndroidWIFIForm(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AndroidWIFIForm)
    , mover(this)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(::styleSheet()
        + QStringLiteral(" #lbTipsDownloadHarnvel { font-size:9px; color:#767B7C; "
                         "margin:0 10px;}"));
    connect(ui->btnConnect, &QPushButton::pressed, this, &AndroidWIFIForm::onBtnConnect);
}

AndroidWIFIForm::~AndroidWIFIForm()
{
    delete ui;
}

void AndroidWIFIForm::onBtnConnect()
{
    static const QRegularExpression address(
        QStringLiteral("^(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})$"));
    const QRegularExpressionMatch match = address.match(ui->txtWifiSocket->text().trimmed());
    if (!match.hasMatch()) {
        showWarning(tr("IDS_WIFI_SOCK_WRONG_FOR_EXAMPLE"));
        return;
    }

    ProgressForm progress(tr("IDS_CONNECTING_ANDROID_DEVICE"), this);
    AndroidConnectWithWiFiThread job(match.captured(1), &progress, this);
    job.device.port = controlPort;
    job.sessionTimeout = sessionTimeout;
    job.start(QThread::InheritPriority);
    const bool ok = progress.exec() == 1 && !progress.cancelled;
    job.wait();
    if (ok) {
        device = job.device;
        accept();
    }
}
