#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

// Lets the user drag a frameless window: an event filter on the window that moves it with
// the mouse while the left button is held after a press on the window itself (not on a child
// that takes the press). It never consumes an event. A dialog holds one as a member built on
// itself; the target is not owned and must outlive the object.
class WinMovable : public QObject
{
public:
    // Keeps target and installs this object as its event filter.
    explicit WinMovable(QWidget *target);
    ~WinMovable() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *target;
    QPoint pressPos; // cursor position in the window at the last press; (0, 0) = none
    bool leftDown;
};
