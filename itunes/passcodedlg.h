#pragma once

#include "winmovable.h"

#include <QDialog>

class BackupManifest;
class Ui_PasscodeDlg;

// The modal, frameless dialog that asks for the password of an encrypted backup and tries
// each entered password against the manifest at once. exec() answers Accepted only after
// BackupManifest::unlock succeeded (the manifest then holds the class keys); Rejected on
// Cancel, Escape, or after telling the user that the backup's format is not supported. The
// password is never logged and no copy of it is kept here.
class PasscodeDlg : public QDialog
{
    Q_OBJECT

public:
    // manifest is not owned and must outlive the dialog.
    PasscodeDlg(BackupManifest *manifest, QWidget *parent = nullptr);
    ~PasscodeDlg() override;

public slots:
    void btnOKPressed();

private:
    Ui_PasscodeDlg *ui;
    WinMovable mover;
    BackupManifest *manifest;
};
