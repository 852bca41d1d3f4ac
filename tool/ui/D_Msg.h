// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QFrame;
class QScrollArea;

// The one small message dialog: start confirmation (mode 0), notice (1), waiting message (2) and
// confirmation (3). It decides nothing; the caller acts on the result. Two fixed exceptions:
// Start in mode 0 while the update window is open runs the loader entry hook instead of closing,
// and OK in mode 3 answers only while the setup window is open. A text longer than the mode's area
// widens and then lengthens the dialog (within the screen, scrolling beyond it), so a notice is
// never cut off.
class TfrmMsg : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmMsg(QWidget* mainWindow);

    int mode = 0; // the caller's choice, read when the dialog is shown
    // Open markers of the update and setup windows (set by those windows).
    std::function<bool()> downloadOpen;
    std::function<bool()> setupOpen;
    // Sends the loader entry commands (installed by the firmware update).
    std::function<void()> loaderEntry;

    // Sets caption, text and mode and runs the dialog modally.
    int ask(const QString& caption, const QString& text, int dialogMode);
    // The caller's top edge for the next showing; without one the dialog is centred on the main
    // window vertically too.
    void setTop(int top) { m_top = top; }

    void btnStartClick();
    void btnCancelClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_mainWindow;
    std::optional<int> m_top;
    bool m_asking = false; // inside ask()'s exec()
    // The panel's size for the mode's least size: wide and tall enough for the whole text.
    QSize panelFor(QSize least) const;

    QFrame* m_pnlBase;
    QScrollArea* m_scroll;
    QLabel* m_lblMsg;
    QPushButton* m_btnStart;
    QPushButton* m_btnCancel;
};
