// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "firmware/HexImage.h"
#include "link/ExchangeGuard.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class AppContext;
class SerialLink;

// The firmware update with the receiver's boot loader: preparation of the link, the loader
// entry, the reactions to the loader's replies and the sending of the image. No widgets: the
// update window (or any other front end) plugs its dialogs and displays into the hooks.
class FirmwareDownload : public QObject
{
    Q_OBJECT
public:
    enum State
    {
        Idle = 0,
        AwaitStart = 1,      // the start confirmation is open
        LoaderReady = 2,     // the boot loader has announced itself
        Sending = 3,         // the image is being sent
        CancelRequested = 4, // Download pressed while sending
    };

    static inline const QString textFailure = QStringLiteral("Failure");
    static inline const QString textCompleted = QStringLiteral("Completed");
    static inline const QString textCancel = QStringLiteral("Cancel");

    struct Hooks
    {
        // Start: the port search when the port is closed, and the main link display.
        std::function<bool()> detectPort;
        std::function<void()> showLinkStatus;
        // The start confirmation, shown until the user cancels it or the loader closes it:
        // true when it ended with OK.
        std::function<bool()> confirmStart;
        // The loader announced itself: close the start confirmation if it is shown.
        std::function<void()> closeConfirmation;
        // The image is requested: close the message dialog if it is the active window.
        std::function<void()> closeActiveMessage;
        // The result, shown until the user has taken note of it.
        std::function<void(const QString&)> notifyResult;
        // The update window's monitor, its third (address) and fourth (message) status panels.
        std::function<void(const QString&)> appendMonitor;
        std::function<void()> clearMonitor;
        std::function<void(const QString&)> showAddress;
        std::function<void(const QString&)> showStatus;
        // The progress bar: shown or hidden, value and maximum.
        std::function<void(bool visible, qsizetype value, qsizetype maximum)> progress;
        std::function<void(const QString&)> playSound;
        // The image chooser is locked while sending; the Download button is released at the end.
        std::function<void(bool enabled)> setFileEnabled;
        std::function<void()> releaseButton;
        // The image path, the text of the AckLno edit, whether sent lines are shown, and whether
        // the terminal is unfolded (a finished download then leaves the window open).
        std::function<QString()> imagePath;
        std::function<QString()> ackIntervalText;
        std::function<bool()> dispHex;
        std::function<bool()> terminalShown;
        // Closes the update window with the result OK (the preparation then greets the receiver).
        std::function<void()> closeWindowOk;
        // The reopening after the receiver's restart at the update's speed, run in the
        // preparation's exchange (none: the preparation ends at the restart report).
        std::function<void(Exchange&)> reopenAfterRestart;
    };

    FirmwareDownload(AppContext& context, SerialLink& link, QObject* parent = nullptr);

    Hooks hooks;

    State state() const { return m_state; }
    void setState(State state) { m_state = state; }
    QTimer* tmAutoStart() { return &m_tmAutoStart; }

    // Switches the receiver and the tool to 115200 bit/s before the update window opens, as one
    // exchange that lasts until the port has been reopened after the receiver's restart. False
    // (nothing sent) while another exchange runs, or when a stop request ended it.
    bool Prepare();
    // The update window closed: a close other than with OK ends the update at once.
    void WindowClosed(bool ok);
    // After the update window closed: only a close with OK greets the receiver again.
    void AfterWindowClosed(bool ok);

    // The Download button: start confirmation, or cancel request while sending.
    void btnDownloadClick();
    // Start in the confirmation: restart the receiver into its boot loader.
    void LoaderEntry();
    // Reactions to the loader's replies. Each acts only in the state that expects it, in this
    // update's exchange: the banner after the loader entry is answered with "ErasePage" and
    // "Download Ready ?", the image request after them starts the image. At any other time (a
    // returned port greeted with "Ver", a command typed in the terminal) they are shown, and
    // nothing is sent until the user presses Download.
    void LoaderAnnounced(const QString& banner);
    void HexRequested();
    // A loader reply holding "error": ends a send at once with that line as the reason.
    void LoaderError(const QString& line);
    void tmAutoStartTimer();

    void RunDownload();
    // Sends the image checked when Download was pressed (checked now when there is none);
    // false when it was refused or could not be read.
    bool SendHexImage(const QString& path);

    // Checks and analyses the image; a refused one is shown in the fourth panel. True when it
    // may be sent: its bytes are kept and sent exactly as checked, whatever the file does later.
    bool TakeImage(const QString& path);
    const HexAnalysis& imageAnalysis() const { return m_analysis; }
    // Why the last download failed ("port lost", the loader's error line, ...); empty after a
    // completed one.
    QString failureReason() const { return m_failureReason; }
    // The receiver was left in its boot loader (a send failed or was cancelled): the next start
    // only asks the loader to announce itself; a "Reset" could start a half-written program.
    bool leftInLoader() const { return m_leftInLoader; }
    // The loader reported an error before it asked for the image: this attempt sends nothing.
    bool attemptFailed() const { return m_attemptFailed; }
    void setLeftInLoader(bool on) { m_leftInLoader = on; }

    static inline const QString textIgnoredRequest =
        QStringLiteral("(image request ignored: the image is already being sent)");
    // Where a failed or cancelled update leaves the receiver.
    static inline const QString textInLoader = QStringLiteral("still in the boot loader: Download retries");
    static inline const QString textIgnoredWhileBusy =
        QStringLiteral("(image request ignored: another exchange with the receiver runs)");
    static inline const QString textIgnoredAfterError =
        QStringLiteral("(image request ignored: the loader reported an error; Download starts again)");
    static inline const QString textIgnoredUnasked =
        QStringLiteral("(image request ignored: Download was not pressed)");

signals:
    void loaderAnnounced();

private:
    bool beginSession();
    void endSession();
    // Quit or SIGTERM: the session ends at its next step.
    void stopRequested();
    // The port failed outside the send loop: the update ends there and says so.
    void portLost();
    bool linkLost() const;
    // After a failure the reader has stopped: the port is opened again, and the text says so.
    QString recoverLink();
    template <typename F, typename... A> static void call(const F& f, A&&... args)
    {
        if (f)
            f(std::forward<A>(args)...);
    }

    AppContext& m_context;
    SerialLink& m_link;
    State m_state = Idle;
    QTimer m_tmAutoStart;
    QByteArray m_image; // the bytes checked at the start, empty when none is taken
    HexAnalysis m_analysis;
    QString m_failureReason;
    bool m_leftInLoader = false;
    int m_banners = 0;
    bool m_sending = false;        // RunDownload is sending the image
    bool m_attemptFailed = false;  // the loader reported an error before the image was asked for
    bool m_downloadFailed = false; // the loader's error, an ACK time-out or an unreadable image
    // What the session waits for from the loader: its banner after the entry commands, then
    // its request for the image after "Download Ready ?".
    bool m_awaitingBanner = false;
    bool m_awaitingRequest = false;
    // From Download until the loader session is over (the image sent, the start cancelled, the
    // loader's error, the port lost, the window closed) this update's exchange: everything it
    // says to the loader goes through it.
    Exchange m_session;
};

// AckLno edit read when sending starts: 100 when not a number, 15 when below 1.
int AckIntervalForSend(const QString& text);
// AckLno edit read when the update window closes: 15 when not a number.
int AckIntervalOnClose(const QString& text);
