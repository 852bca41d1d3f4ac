// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "firmware/HexImage.h"
#include "link/ExchangeGuard.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class AppContext;
class ReplyRouter;
class SerialLink;

// One firmware update, the run the user started: held from Download (and its confirmation) to
// its end. The boot loader's lines advance it only in the phase that expects them; in any other
// phase they are shown and nothing is sent. No widgets: the update window and `kserlnk flash`
// plug their displays into the hooks and read the result.
class FirmwareDownload : public QObject
{
    Q_OBJECT
public:
    enum class Phase
    {
        Idle,       // no update runs (also after one ended)
        Confirming, // the start confirmation is open, Start not pressed yet
        Entering,   // the entry commands (or the loader's "Ver") went out: waiting for its banner
        Erasing,    // "ErasePage" and "Download Ready ?" went out: waiting for the image request
        Requested,  // the loader asked for the image: sending starts from a fresh event
        Sending,    // the image is being sent
        Finishing,  // the end record went out: the loader's last word is awaited
    };
    // A loader line as the router classifies it.
    enum class LoaderLine
    {
        Banner,        // "-Loader"
        EraseProgress, // "Erase Page No."
        ImageRequest,  // "Please send [.hex] file"
        Error,         // "error"
    };

    // What one update works on, fixed at Download: the image read and checked once, the ACK
    // interval and whether sent lines are echoed.
    struct Job
    {
        QString path;
        QByteArray image;
        HexAnalysis analysis;
        int ackInterval = 15;
        bool echo = false;
        // The receiver is known to wait in its boot loader: no entry commands, only "Ver".
        bool knownInLoader = false;
    };
    // Reads and checks the image at path; analysis.valid false when it must not be sent.
    static Job ReadJob(const QString& path, int ackInterval, bool echo);
    // The same for an image already read (bytes of the file at path).
    static Job MakeJob(const QString& path, const QByteArray& bytes, int ackInterval, bool echo);

    struct Result
    {
        enum Kind
        {
            None,
            Completed,
            Failed,
            Cancelled,
        };
        Kind kind = None;
        QString reason; // why it failed or where it was cancelled; empty after a completed one
        // The receiver waits in its boot loader (or is on its way there): the next Download
        // goes straight to the erase.
        bool leftInLoader = false;
        // Whether anything reached the receiver at all.
        bool receiverTouched = false;
        QString text() const; // "Completed", "Failure", "Cancel"
        // The receiver's state in words: "not changed", "waits in its boot loader", ...
        QString receiverState() const;
    };

    static inline const QString textFailure = QStringLiteral("Failure");
    static inline const QString textCompleted = QStringLiteral("Completed");
    static inline const QString textCancel = QStringLiteral("Cancel");

    struct Hooks
    {
        // Start: the port search when the port is closed, and the main link display.
        std::function<bool()> detectPort;
        std::function<void()> showLinkStatus;
        // The start confirmation, shown until the user cancels it or the loader closes it; its
        // Start runs LoaderEntry(). None: Start() enters the loader at once.
        std::function<bool()> confirmStart;
        // Closes the start confirmation if it is shown.
        std::function<void()> closeConfirmation;
        // The result, shown until the user has taken note of it.
        std::function<void(const QString&)> notifyResult;
        // The monitor, the third (address) and fourth (message) status panels.
        std::function<void(const QString&)> appendMonitor;
        std::function<void()> clearMonitor;
        std::function<void(const QString&)> showAddress;
        std::function<void(const QString&)> showStatus;
        // The progress bar: shown or hidden, value and maximum.
        std::function<void(bool visible, qsizetype value, qsizetype maximum)> progress;
        std::function<void(const QString&)> playSound;
        // The image chooser and the job's inputs are locked from Download to the end.
        std::function<void(bool running)> setRunning;
        std::function<void()> releaseButton;
        // The job's inputs when Download is pressed.
        std::function<QString()> imagePath;
        std::function<QString()> ackIntervalText;
        std::function<bool()> dispHex;
        // Whether the terminal is unfolded (a completed update then leaves the window open).
        std::function<bool()> terminalShown;
        // Closes the update window with the result OK (the greeting follows).
        std::function<void()> closeWindowOk;
        // The receiver is known to wait in its boot loader (the link recognised its banner).
        std::function<bool()> receiverInLoader;
        // The reopening after the receiver's restart at the update's speed, run in the
        // preparation's exchange (none: the preparation ends at the restart report).
        std::function<void(Exchange&)> reopenAfterRestart;
    };

    FirmwareDownload(AppContext& context, SerialLink& link, QObject* parent = nullptr);

    Hooks hooks;

    Phase phase() const { return m_phase; }
    // From Download to the end of the update.
    bool running() const { return m_phase != Phase::Idle; }
    bool sending() const { return m_phase == Phase::Sending || m_phase == Phase::Finishing; }
    const Result& result() const { return m_result; }
    const Job& job() const { return m_job; }
    // The image analysis of the running (or last) job.
    const HexAnalysis& imageAnalysis() const { return m_job.analysis; }
    // The receiver waits in its boot loader, as far as this update knows.
    bool leftInLoader() const { return m_leftInLoader; }

    // Switches the receiver and the tool to 115200 bit/s before the update window opens, as one
    // exchange that lasts until the port has been reopened after the receiver's restart. Nothing
    // is sent to a receiver known to wait in its boot loader. The settings in memory change only
    // when the receiver acknowledged "Bps:". False when another exchange runs or a stop request
    // ended it.
    bool Prepare();
    bool bpsAcknowledged() const { return m_bpsAcknowledged; }
    // The update window closed: a close other than with OK ends the update at once.
    void WindowClosed(bool ok);
    // After the update window closed with OK: the restarted receiver is greeted.
    void AfterWindowClosed(bool ok);

    // The Download button: starts an update when none runs, else cancels the running one.
    void btnDownloadClick();
    // Starts an update with job (checked image, interval, echo): false when refused (another
    // exchange, an image that must not be sent), with the reason shown.
    bool Start(Job job);
    // Start in the confirmation: the entry commands (or "Ver" to a loader known to run).
    void LoaderEntry();
    // Ends the running update in whatever phase it is; the result says where the receiver is.
    // A send ends after the line being sent.
    void Cancel(const QString& reason = QString());
    // A loader line, from the router while the update window is shown (or the CLI's run).
    void LoaderLineReceived(LoaderLine kind, const QString& line);
    // Hands the router's loader lines (banner, erase progress, image request, error) to this
    // update; the router's visibility and monitor handlers stay the caller's.
    void attachTo(ReplyRouter& router);

    static inline const QString textIgnoredRequest =
        QStringLiteral("(image request ignored: the image is already being sent)");
    static inline const QString textIgnoredUnasked =
        QStringLiteral("(image request ignored: no erase of this update asked for it; Download starts one)");
    static inline const QString textIgnoredBanner =
        QStringLiteral("(boot loader banner: nothing sent; Download goes straight to the erase)");

signals:
    // The update ended (completed, failed or cancelled); result() tells how.
    void finished();
    void phaseChanged();

private:
    void setPhase(Phase phase);
    // Ends the update; notice false: no result notice (the port's removal message tells).
    void finish(Result::Kind kind, const QString& reason, bool notice = true);
    bool beginSession();
    void endSession();
    void stopRequested();
    void portLost();
    bool linkLost() const;
    void sendErase(const QString& banner);
    void tmAutoStartTimer();
    void RunDownload();
    // Sends the job's image; returns when it ended (its reason in m_failReason or m_cancelled).
    void SendHexImage();
    // Waits for the loader's last word after the end record; the wait comes from the ACK pace.
    void awaitEnd(int linesSinceAck);
    // After a failure the reader may have stopped: the port is opened again; the text says so.
    QString recoverLink();
    QString stateText() const;
    // "the boot loader restarted at record N", or "within records N–M" between two ACKs.
    QString restartedText() const;
    template <typename F, typename... A> static void call(const F& f, A&&... args)
    {
        if (f)
            f(std::forward<A>(args)...);
    }

    AppContext& m_context;
    SerialLink& m_link;
    Phase m_phase = Phase::Idle;
    Job m_job;
    Result m_result;
    QTimer m_tmAutoStart;
    bool m_leftInLoader = false;
    bool m_bpsAcknowledged = false;
    bool m_resetSent = false; // this update's "Reset" (with "DNL:on") went out
    bool m_touched = false;   // anything of this update reached the receiver
    bool m_cancelled = false; // Cancel while sending: the loop ends after its line
    bool m_stopped = false;   // quit or a signal: no notice is left behind
    bool m_inLine = false;    // a loader line is being handled
    QString m_failReason;     // set while sending by the loader, a time-out or a lost port
    int m_eraseLines = 0;     // erase progress lines seen (a busy loader's sign of life)
    qint64 m_recordsSent = 0;
    qint64 m_recordsAcked = 0; // the records the loader has acknowledged (its last ACK's count)
    // An update ended while the loader erased: its remaining erase lines belong to that update,
    // whose result stays on the panel.
    bool m_eraseLeftBehind = false;
    // The loader's pace: time from the first line of an ACK interval to its ACK, per line.
    double m_msPerLine = -1;
    // From Download until the update is over: everything it says to the receiver goes through it.
    Exchange m_session;
};

// AckLno edit read when sending starts: 100 when not a number, 15 when below 1.
int AckIntervalForSend(const QString& text);
// AckLno edit read when the update window closes: 15 when not a number.
int AckIntervalOnClose(const QString& text);
