#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

// Runs step on the next modal dialog of type T once it is up (polling for at most 10 s, and
// no longer than context lives). For tests of windows whose commands block in exec().
template <class T> void whenModal(QObject *context, std::function<void(T *)> step)
{
    auto *timer = new QTimer(context);
    timer->setInterval(5);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, step, ticks] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog && ++*ticks < 2000)
            return;
        timer->stop();
        timer->deleteLater();
        if (dialog)
            step(dialog);
    });
    timer->start();
}
