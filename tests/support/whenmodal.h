#pragma once

// Only for tests that link Qt Widgets.
#include "testwait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>

// Runs step on the next modal dialog of type T once it is up, polling every 2 ms for at most
// the window tests' wait (testwait.h) and no longer than context lives. Step is not run when no
// such dialog came up: the test sees that in what step would have recorded.
template <class T> void whenModal(QObject *context, std::function<void(T *)> step)
{
    auto *timer = new QTimer(context);
    timer->setInterval(2);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, step, clock] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog && clock->elapsed() < kWindowWaitMs)
            return;
        timer->stop();
        timer->deleteLater();
        if (dialog)
            step(dialog);
    });
    timer->start();
}
