#pragma once

// Answers the next modal dialog (message box, settings dialog, ...) once it is shown.

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

inline void answerNextModal(std::function<void(QWidget*)> answer, int timeoutMs = 10000)
{
    auto timer = new QTimer;
    auto elapsed = std::make_shared<int>(0);
    // A dialog already up when we are armed is not the one to answer.
    QPointer<QWidget> before = QApplication::activeModalWidget();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, elapsed, timeoutMs, before] {
        *elapsed += 20;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && modal != before.data()) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        } else if (*elapsed > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}
