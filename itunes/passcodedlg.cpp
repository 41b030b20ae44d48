/*
 * Asks for a backup password and tries it on the manifest as soon as OK is pressed. A wrong or
 * empty password leaves the dialog open for another try, while an unsupported keybag closes it as
 * rejected.
 */
#include "passcodedlg.h"

#include "backupmanifest.h"
#include "messagebox.h"
#include "ui_passcodedlg.h"

PasscodeDlg::PasscodeDlg(BackupManifest *manifest, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_PasscodeDlg)
    , mover(this)
    , manifest(manifest)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(::styleSheet()); // the application style sheet, not the widget's own
    connect(ui->btnOK, &QPushButton::pressed, this, &PasscodeDlg::btnOKPressed);
}

PasscodeDlg::~PasscodeDlg()
{
    delete ui;
}

void PasscodeDlg::btnOKPressed()
{
    const QString password = ui->txtPasscode->text();
    if (password.isEmpty()) {
        showWarning(tr("IDS_PWD_IS_NULL"));
        return;
    }
    // No password opens such a backup: say why instead of "Invalid password.".
    const QString unsupported = manifest->unsupportedKeybagText();
    if (!unsupported.isEmpty()) {
        // Emptied before the warning, so the password is not left in the field while the message
        // is shown.
        ui->txtPasscode->clear();
        showWarning(unsupported);
        reject();
        return;
    }
    if (manifest->unlock(password)) {
        ui->txtPasscode->clear();
        accept();
        return;
    }
    showWarning(tr("IDS_INVALID_PASSWORD"));
    // Neither accept() nor reject() is called, so the user can type again.
    ui->txtPasscode->setText(QString());
}
