// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDialog>

class AppContext;
class FirmwareDownload;
class SerialLink;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QToolButton;

// The firmware update window. Compact it shows the image, the Download and File buttons, the
// progress bar and the status bar; a double click on the status bar unfolds a terminal that sends
// any text with a chosen header and delimiter and shows the replies. The download procedure
// itself is FirmwareDownload, handed in by setDownload().
class TfrmDownload : public QDialog
{
    Q_OBJECT
public:
    static constexpr int clientWidth = 594;
    static constexpr int topHeight = 52;
    static constexpr int sendHeight = 41;
    static constexpr int recvHeight = 31;
    static constexpr int barHeight = 19;
    static constexpr int terminalHeight = 400;
    static constexpr int terminalTop = 100;

    // settings: the communication settings dialog the terminal's port item opens.
    TfrmDownload(AppContext& context, SerialLink& link, QDialog& settings, QWidget* parent);
    void setDownload(FirmwareDownload* download) { m_download = download; }

    // The window is shown (set before its first paint, cleared when it closes).
    bool opened = false;

    bool terminalShown() const;
    // A reply line for the monitor; more than 5000 lines are cleared first.
    void appendMonitor(const QString& line);
    // ErasePageCount of an image; the result line goes into the fourth status panel.
    void AnalyseImage(const QString& path);

    void ShowLinkSettings();
    void RememberSentText();
    void pnlComClick();
    void btnSendClick();
    void cmbHeadChange(int index);
    void cmbSendDlmtChange(int index);
    void btnClearClick();
    void btnFileClick();
    void sBarDblClick();
    // From Download to the update's end: File, the job's inputs and the terminal's sending
    // controls are locked (Download stays usable as the cancel control; the port panels say why
    // they cannot open the settings now). While the image is sent the window cannot be closed by
    // the user either.
    void setRunningControls(bool running);

    QToolButton* btnDownload() const { return m_btnDownload; }
    QLabel* pnlHex() const { return m_pnlHex; }
    QProgressBar* prgBar() const { return m_prgBar; }
    QToolButton* btnFile() const { return m_btnFile; }
    QWidget* pnlSend() const { return m_pnlSend; }
    QPushButton* btnSend() const { return m_btnSend; }
    QComboBox* cmbHead() const { return m_cmbHead; }
    QComboBox* cmbSend() const { return m_cmbSend; }
    QComboBox* cmbSendDlmt() const { return m_cmbSendDlmt; }
    QWidget* pnlRecv() const { return m_pnlRecv; }
    QPushButton* btnClear() const { return m_btnClear; }
    QLabel* pnlCom() const { return m_pnlCom; }
    QLabel* pnlBps() const { return m_pnlBps; }
    QLineEdit* edtAckLno() const { return m_edtAckLno; }
    QCheckBox* ckDispHex() const { return m_ckDispHex; }
    QPlainTextEdit* memoRecv() const { return m_memoRecv; }
    QStatusBar* sBar() const { return m_sBar; }
    QLabel* statusPanel(int index) const { return m_panels[index]; }
    QFileDialog* dlgOpen();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose(bool ok);
    void setTerminal(bool shown);
    bool busy() const;

    AppContext& m_context;
    SerialLink& m_link;
    QDialog& m_settings;
    FirmwareDownload* m_download = nullptr;
    QWidget* m_pnlTop;
    QToolButton* m_btnDownload;
    QLabel* m_pnlHex;
    QProgressBar* m_prgBar;
    QToolButton* m_btnFile;
    QWidget* m_pnlSend;
    QPushButton* m_btnSend;
    QComboBox* m_cmbHead;
    QComboBox* m_cmbSend;
    QComboBox* m_cmbSendDlmt;
    QWidget* m_pnlRecv;
    QPushButton* m_btnClear;
    QLabel* m_pnlCom;
    QLabel* m_pnlBps;
    QLineEdit* m_edtAckLno;
    QCheckBox* m_ckDispHex;
    QPlainTextEdit* m_memoRecv;
    QStatusBar* m_sBar;
    QLabel* m_panels[4];
    QFileDialog* m_dlgOpen = nullptr;
};
