// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "firmware/FirmwarePart.h"

#include "firmware/D_Download.h"
#include "firmware/FirmwareDownload.h"
#include "link/AppContext.h"
#include "link/LinkLifecycle.h"
#include "link/ReplyRouter.h"
#include "ui/D_Msg.h"
#include "ui/Sounds.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolButton>

FirmwarePart::FirmwarePart(Deps deps)
    : QObject(nullptr), m_deps(std::move(deps)),
      m_download(new FirmwareDownload(m_deps.context, m_deps.link, this))
{
    // A handle: the hooks build the window only when they first reach it.
    Lazy<TfrmDownload> window = m_deps.window;
    TfrmMsg* msg = &m_deps.msg;
    FirmwareDownload::Hooks& h = m_download->hooks;

    h.detectPort = [this] { return m_deps.lifecycle.DetectPort(); };
    h.showLinkStatus = [this] {
        if (m_deps.showLinkStatus)
            m_deps.showLinkStatus();
    };
    h.confirmStart = [this, window, msg] {
        msg->setTop(window->frameGeometry().top() + 2);
        // Cancel in the confirmation ends the update at once, even inside the wait that Start
        // runs for the loader: no entry command and no erase follows it.
        const QMetaObject::Connection cancel = connect(msg, &QDialog::rejected, m_download, [this] {
            const FirmwareDownload::Phase p = m_download->phase();
            if (p == FirmwareDownload::Phase::Confirming || p == FirmwareDownload::Phase::Entering)
                m_download->Cancel();
        });
        const bool ok =
            msg->ask(QStringLiteral("Download"),
                     QStringLiteral("Click the Start button to start Downloading."), 0) == QDialog::Accepted;
        disconnect(cancel);
        return ok;
    };
    h.closeConfirmation = [msg] {
        if (msg->isVisible())
            msg->reject();
    };
    // The caption of the start confirmation, whatever notice the dialog showed in between.
    h.notifyResult = [msg](const QString& text) { msg->ask(QStringLiteral("Download"), text, 1); };
    h.appendMonitor = [window](const QString& line) { window->memoRecv()->appendPlainText(line); };
    h.clearMonitor = [window] { window->memoRecv()->clear(); };
    h.showAddress = [window](const QString& text) { window->statusPanel(2)->setText(text); };
    h.showStatus = [window](const QString& text) {
        window->statusPanel(3)->setText(text);
        window->statusPanel(3)->setToolTip(text); // a long reason does not fit the panel
    };
    h.progress = [window](bool visible, qsizetype value, qsizetype maximum) {
        QProgressBar* bar = window->prgBar();
        if (visible) {
            bar->setMaximum(int(maximum));
            bar->setValue(int(value));
        }
        bar->setVisible(visible);
    };
    h.playSound = [this](const QString& name) { m_deps.sounds.play(name); };
    h.setRunning = [window](bool running) { window->setRunningControls(running); };
    h.releaseButton = [window] { window->btnDownload()->setChecked(false); };
    h.imagePath = [window] { return window->pnlHex()->text(); };
    h.ackIntervalText = [window] { return window->edtAckLno()->text(); };
    h.dispHex = [window] { return window->ckDispHex()->isChecked(); };
    h.terminalShown = [window] { return window->terminalShown(); };
    h.closeWindowOk = [window] { window->accept(); };
    h.reopenAfterRestart = m_deps.reopenAfterRestart;
    h.receiverInLoader = m_deps.receiverInLoader;

    ReplyRouter::LoaderHandlers& loader = m_deps.router.loader;
    m_download->attachTo(m_deps.router);
    loader.appendMonitor = [window](const QString& line) { window->appendMonitor(line); };
    msg->loaderEntry = [this] { m_download->LoaderEntry(); };

    // A lost port that came back while the update window is open: said there too. What the
    // receiver answers the greeting is shown as it comes; nothing of the update is taken up.
    connect(&m_deps.lifecycle, &LinkLifecycle::portReturned, this, [window](const QString& path) {
        if (!window->isVisible())
            return;
        const QString text = path + QStringLiteral(" が再接続されました。");
        window->ShowLinkSettings();
        window->appendMonitor(text);
        window->statusPanel(3)->setText(text);
        window->statusPanel(3)->setToolTip(text);
    });
}

void FirmwarePart::mmUpdateClick()
{
    const ExchangeGuard& guard = m_deps.context.exchange;
    if (guard.busy()) {
        m_deps.msg.ask(QStringLiteral("確認"), guard.refusal(), 1);
        return;
    }
    // Ended by quitting: the update window is not opened.
    if (!m_download->Prepare())
        return;
    if (m_deps.clearMonitor)
        m_deps.clearMonitor();
    const bool ok = m_deps.window->exec() == QDialog::Accepted;
    m_download->AfterWindowClosed(ok);
}
