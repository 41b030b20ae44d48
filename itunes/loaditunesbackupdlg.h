#pragma once

#include "itemmodelloadbk.h"
#include "winmovable.h"

#include <QDialog>
#include <QSharedPointer>

class BackupManifest;
class QResizeEvent;
class Ui_LoadItunesBackupDlg;

// The modal, frameless dialog in which the user picks one backup on this computer: every
// backup folder under the default backup root that holds Manifest.mbdb and Manifest.plist is
// listed, newest first, and the user may add a backup from any other folder. A folder whose
// Manifest.plist cannot be read is reported in the error box and left out.
//
// exec() answers Accepted once Load (or a double click) took a row; `selected` then holds the
// chosen backup with its Manifest.plist read (its Manifest.mbdb is not read, nor is it
// unlocked). The caller copies `selected` before the dialog goes; the other listed manifests
// go with the dialog.
class LoadItunesBackupDlg : public QDialog
{
    Q_OBJECT

public:
    explicit LoadItunesBackupDlg(QWidget *parent = nullptr);
    ~LoadItunesBackupDlg() override;

public slots:
    // Asks for a folder (the link's text is not used) and lists the backup in it, warning when
    // it is listed already.
    void btnAddOtherClicked(const QString &link);
    void btnLoadClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Ui_LoadItunesBackupDlg *ui;
    WinMovable mover;
    ItemModelLoadBk model;

public:
    QSharedPointer<BackupManifest> selected; // null until Load accepted a row
};
