#pragma once

#include "androiddevice.h"
#include "companionapp.h"
#include "winmovable.h"

#include <QDialog>

namespace Ui {
class AndroidWIFIForm;
}

// The small frameless dialog in which the user types the address a phone's companion app
// shows, to reach the phone over WiFi. Connect runs the WiFi connect job behind the progress
// dialog; exec() returns Accepted only after a successful connection, and `device` then holds
// the phone's record. A failed or cancelled attempt leaves the dialog open and `device` as it
// was.
class AndroidWIFIForm : public QDialog
{
    Q_OBJECT

public:
    explicit AndroidWIFIForm(QWidget *parent = nullptr);
    ~AndroidWIFIForm() override;

    AndroidDevice device; // empty until a connection succeeds

    // Where the job reaches the app, and its session time limit in ms; tests change them.
    int controlPort = companionapp::WifiControlPort;
    int sessionTimeout = companionapp::SessionTimeout;

public slots:
    // Checks the address (four dot-separated groups of 1 to 3 digits, blanks around ignored):
    // a wrong one gets the warning box; a right one runs the job and, on success, accepts.
    void onBtnConnect();

private:
    Ui::AndroidWIFIForm *ui;
    WinMovable mover;
};
