/*
 * Drags a window by its difference from the last press, with both cursor positions in the target's
 * own coordinates.
 */
#include "winmovable.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

WinMovable::WinMovable(QWidget *target)
    : target(target)
    , pressPos(0, 0)
    , leftDown(false)
{
    target->installEventFilter(this);
}

WinMovable::~WinMovable() = default;

bool WinMovable::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        pressPos = mouse->position().toPoint();
        leftDown = mouse->button() == Qt::LeftButton;
        break;
    }
    case QEvent::MouseMove:
        if (!pressPos.isNull() && leftDown) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            // After a press at (10, 5), a move to (13, 9) shifts the window by (3, 4), which puts
            // the cursor back at (10, 5) inside it, so the differences do not add up.
            target->move(target->geometry().topLeft() + (mouse->position().toPoint() - pressPos));
        }
        break;
    case QEvent::MouseButtonRelease:
        leftDown = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
