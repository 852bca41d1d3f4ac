// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/ExchangeGuard.h"
#include "setup/RegistryFile.h"
#include "setup/RegistryTable.h"
#include "ui/Lazy.h"

#include <QDialog>

#include <functional>
#include <optional>

class AppContext;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;
class SerialLink;
class Sounds;
class TfrmMsg;
class TfrmPopupMenu;
class ToggleSwitch;
struct IdentityReply;

// The setup window: three blocks stacked from the top without gaps, of which the device model
// shows one or two: the infrared block pnlIR (LX), the radio block pnlRF and the registry grid
// sGrid (QVRA, QVRB; QVRC shows the grid alone).
class TfrmSetup : public QDialog
{
    Q_OBJECT
public:
    static constexpr int clientWidth = 404;

    // What the window uses; the shell fills it. The main window is reached through a hook to its
    // monitor (and is the window's parent).
    struct Deps
    {
        AppContext& context;
        SerialLink& link;
        TfrmMsg& msg;
        Lazy<TfrmPopupMenu> panel;
        Sounds& sounds;
        std::function<void(const QString&)> appendMonitor;
    };

    TfrmSetup(Deps deps, QWidget* parent);

    // From the start of the show until the window closes.
    bool opened = false;
    // Quiet marks of the option boxes: set only while the identity reply sets the box, so that its
    // click handler sends nothing.
    bool ckRFackQuiet = false;
    bool ckRFchkQuiet = false;
    bool ckRFdspQuiet = false;

    QFrame* pnlIR() const { return m_pnlIR; }
    QFrame* pnlRF() const { return m_pnlRF; }
    QTableWidget* sGrid() const { return m_sGrid; }
    QLabel* lblIR() const { return m_lblIR; }
    ToggleSwitch* tswIR() const { return m_tswIR; }
    QLabel* lblMK() const { return m_lblMK; }
    QLineEdit* edtMK() const { return m_edtMK; }
    QLineEdit* edtID() const { return m_edtID; }
    QToolButton* btnIRSet() const { return m_btnIRSet; }
    QPushButton* btnCloseIR() const { return m_btnCloseIR; }
    QLabel* lblMyDevID() const { return m_lblMyDevID; }
    QToolButton* btnPairing() const { return m_btnPairing; }
    QComboBox* cmbRFch() const { return m_cmbRFch; }
    QToolButton* btnRFch() const { return m_btnRFch; }
    QPushButton* btnCloseRF() const { return m_btnCloseRF; }
    QToolButton* btnPID() const { return m_btnPID; }
    QLineEdit* edtPID() const { return m_edtPID; }
    QCheckBox* ckRFack() const { return m_ckRFack; }
    QCheckBox* ckRFchk() const { return m_ckRFchk; }
    QCheckBox* ckRFdsp() const { return m_ckRFdsp; }

    // Handlers.
    void btnCloseClick();
    void tswIRClick();
    void btnIRSetClick();
    void sGridSelectCell(int column);
    void sGridMouseDown(Qt::MouseButton button);
    void btnPIDClick();
    void ckRFackClick();
    void ckRFchkClick();
    void ckRFdspClick();

    // The opening's exchange, handed over by whoever opened the window: the window's first talk
    // with the receiver runs in it, so nothing starts between the opening and that talk.
    void takeOpening(Exchange opening) { m_opening = std::move(opening); }
    // Closes the window inside a running exchange (the reopening after a restart): its closing
    // command goes out in that exchange.
    void closeWithin(Exchange& exchange);

    // Registry actions on the selected row (pause, resume, delete) and the waiting actions.
    void StartPairing();
    void ChangeRemoteChannel();
    void PauseRemote();
    void ResumeRemote();
    void DeleteRemote();

    // The widget side of the identity reply: fills the identity controls.
    void ShowIdentity(const IdentityReply& reply);
    void HandleRegistryReply(const QByteArray& text);

    // Registry file beside the program; nothing when no name can be formed (LX).
    std::optional<QString> RegistryFileName() const;
    void LoadRegistryFile();
    // The device ID label back to its placeholder: every opening starts from it, so a receiver that
    // answers late never inherits the ID (and the comments) of the one before.
    void ResetDeviceId();
    void SaveRegistryFile();

    // The grid as a table and back (columns 1 to 4 of rows 1 to 128).
    RegistryTable registry() const;
    void showRegistry(const RegistryTable& table);
    // Grid row 1 to 128 of the current cell; 0 when none.
    int selectedRow() const;

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void talkOnShow();
    void FormClose();
    void buildIrBlock();
    void buildRadioBlock();
    void buildGrid();
    void setRadioBlockHeight(int height);
    void stackBlocks();
    // True (and the user told why) while another exchange with the receiver runs.
    bool refusedWhileBusy();
    // The label holds a device ID the receiver reported (not the placeholder).
    bool hasOwnDeviceId() const;
    void setRegistryRow(int row, const RegistryRow& cells);
    void setCellText(int row, int column, const QString& text);
    // An exchange for one action of the window; an empty one (and the user told why) while
    // another exchange runs.
    Exchange beginAction();
    // One command as an exchange of its own; false (nothing sent) when refused.
    bool sendAlone(const QByteArray& command);
    // The waiting message of pairing and channel change: the user's Close, a stop request (quit,
    // a signal) or the receiver's restart into its boot loader ends it.
    void waitForRemote(const QString& caption, const QString& text);
    void confirmAndSend(const std::optional<struct RegistryRequest>& request);
    void optionClick(QCheckBox* box, bool& quietMark, QByteArray (*command)(bool));
    // Actions that talk to the receiver are disabled while another exchange runs.
    void showExchangeState(bool busy);
    // The receiver restarted into its boot loader while the window is open: a loader knows
    // nothing of setup, so the window closes once no other exchange runs, and the user is told.
    void loaderStarted(bool inLoader);
    void closeForLoader();

    // Comments typed while the receiver's own ID is unknown cannot be saved: the user is told why.
    void warnUnsavedComments();

    Deps m_deps;
    // The rows the receiver has listed since the window was shown: only these are written from
    // the grid; every other row keeps what its file holds.
    RegistryFile::ListedRows m_listed;
    // What the registry file held when it was read in this opening (nothing before that).
    RegistryFile::Stored m_stored;
    // A registry file that exists but could not be read: it is kept, never saved over.
    QString m_unreadableRegistry;
    // Counts the shows, so a deferred exchange belongs to the show that scheduled it.
    int m_shows = 0;
    // The opening's exchange until the first talk has run.
    Exchange m_opening;
    // The exchange a close runs in (closeWithin); none: the close takes its own.
    Exchange* m_closingIn = nullptr;
    bool m_closeForLoader = false; // closeForLoader waits for the running exchange's end
    QFrame* m_pnlIR;
    QFrame* m_pnlRF;
    QTableWidget* m_sGrid;
    QLabel* m_lblIR;
    ToggleSwitch* m_tswIR;
    QLabel* m_lblMK;
    QLineEdit* m_edtMK;
    QLineEdit* m_edtID;
    QToolButton* m_btnIRSet;
    QPushButton* m_btnCloseIR;
    QLabel* m_lblMyDevID;
    QToolButton* m_btnPairing;
    QComboBox* m_cmbRFch;
    QToolButton* m_btnRFch;
    QPushButton* m_btnCloseRF;
    QToolButton* m_btnPID;
    QLineEdit* m_edtPID;
    QCheckBox* m_ckRFack;
    QCheckBox* m_ckRFchk;
    QCheckBox* m_ckRFdsp;
    // The registry file the comments were read from in this opening: the only one they are saved to.
    std::optional<QString> m_registryPath;
};
