// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// Answering the modal dialogs a test opens. A modal dialog runs its own event loop inside the
// call under test, so the answer comes from a timer. Answers never assert: a QVERIFY inside the
// callback would return before the dialog is closed and leave exec() waiting for ever. They note
// failures with check(), the dialog is always closed, and the test asserts on failures() after
// the call returns.

#include "ui/D_Msg.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Failures noted by answers, per test process; a test asserts that none was noted.
inline QStringList& modalFailures()
{
    static QStringList failures;
    return failures;
}

// Notes a failure when ok is false; returns ok, so an answer can stop early.
inline bool check(bool ok, const QString& what)
{
    if (!ok)
        modalFailures() << what;
    return ok;
}

// Closes a dialog an answer left open: rejected if it is a QDialog, else hidden.
inline void closeModal(QWidget* w)
{
    if (auto* dialog = qobject_cast<QDialog*>(w))
        dialog->reject();
    else
        w->close();
}

// Answers the next modal dialog that comes up (not one already up when armed) once, through
// answer. An answer may close the dialog later (a timer of its own); a dialog still open
// closeAfterMs after the answer is closed and noted as a failure, so exec() always returns.
inline void answerNextModal(std::function<void(QWidget*)> answer, int closeAfterMs = 5000, int waitMs = 10000)
{
    auto timer = new QTimer;
    auto elapsed = std::make_shared<int>(0);
    QPointer<QWidget> before = QApplication::activeModalWidget();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, elapsed, waitMs, closeAfterMs, before] {
        *elapsed += 20;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && modal != before.data()) {
            timer->stop();
            timer->deleteLater();
            // Closed once (finished), the dialog may be shown again by the test: that later show
            // is not this answer's to close.
            QPointer<QWidget> answered = modal;
            auto finished = std::make_shared<bool>(false);
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                QObject::connect(dialog, &QDialog::finished, dialog, [finished] { *finished = true; });
            answer(modal);
            QTimer::singleShot(closeAfterMs, [answered, finished] {
                if (answered && answered->isVisible() && !*finished) {
                    modalFailures()
                        << QStringLiteral("dialog %1 left open by its answer").arg(answered->objectName());
                    closeModal(answered);
                }
            });
        } else if (*elapsed > waitMs) {
            timer->stop();
            timer->deleteLater();
            modalFailures() << QStringLiteral("no modal dialog came up");
        }
    });
    timer->start();
}

// Answers every modal dialog that comes up while it lives, one at a time: the message dialog
// with Start (mode 0, unless cancelStart) or its one button, anything else through other, and
// message boxes other left alone with OK when acceptBoxes is set. Each answered dialog is recorded as
// "caption|text". While hold is set nothing is answered.
class ModalAnswerer : public QObject
{
public:
    // Returns true when it answered the dialog; false leaves it to be answered later.
    using Reaction = std::function<bool(QWidget*)>;

    explicit ModalAnswerer(Reaction reaction = {}, int intervalMs = 5) : other(std::move(reaction))
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
        m_timer.start(intervalMs);
    }

    bool hold = false;
    bool cancelStart = false;
    bool acceptBoxes = false;
    Reaction other;
    std::function<void(const QString&)> seen; // each recorded text, while its dialog is up
    QStringList messages;
    int answered = 0;

    static QString textOf(QWidget* w)
    {
        if (auto* msg = qobject_cast<TfrmMsg*>(w))
            return msg->windowTitle() + QLatin1Char('|') +
                   msg->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
        if (auto* box = qobject_cast<QMessageBox*>(w))
            return box->windowTitle() + QLatin1Char('|') + box->text();
        return w->objectName();
    }

private:
    void record(QWidget* w)
    {
        messages << textOf(w);
        ++answered;
        if (seen)
            seen(messages.last());
    }

    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (hold || !w || !w->isVisible())
            return;
        if (auto* msg = qobject_cast<TfrmMsg*>(w)) {
            record(w);
            auto* start = msg->findChild<QPushButton*>(QStringLiteral("btnStart"));
            if (start->isVisible() && !cancelStart)
                start->click();
            else
                msg->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        } else if (other && other(w)) {
            record(w);
        } else if (auto* box = qobject_cast<QMessageBox*>(w); box && acceptBoxes) {
            record(w);
            box->accept();
        }
    }

    QTimer m_timer;
};
