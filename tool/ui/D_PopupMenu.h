// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDialog>

class AppContext;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The borderless quick settings panel, shown modally next to the control it belongs to. It holds
// five groups and shows the one of the caller's mode; it changes nothing itself: after OK the
// caller reads its controls.
//   0 "Delimiter Setting", 1 "Repeat Setting", 2 "Create New", 3 "COM Port Setting",
//   4 "DevID Setting".
class TfrmPopupMenu : public QDialog
{
    Q_OBJECT
public:
    enum Mode
    {
        ModeDelimiter = 0,
        ModeRepeat = 1,
        ModeNew = 2,
        ModeBps = 3,
        ModeDevice = 4,
    };

    TfrmPopupMenu(AppContext& context, QWidget* parent);

    // Shows the panel in a mode; true on OK.
    bool run(int panelMode);

    // The panel mode, read when the panel is shown.
    int mode = 0;
    // Which button closed the delimiter (and the repeat) group: the chosen key alone, or it and
    // every key after it.
    enum class Scope
    {
        ThisKey,
        AllKeys
    };
    Scope delimiterScope = Scope::AllKeys;
    Scope repeatScope = Scope::AllKeys;

    QFrame* pnlBase;
    QPushButton* btnClose;

    QGroupBox* gboxDlmt;
    QRadioButton* rbCRLF;
    QRadioButton* rbCR;
    QRadioButton* rbLF;
    QRadioButton* rbETX;
    QRadioButton* rbNone;
    QPushButton* btnDmtThisKey;
    QPushButton* btnDmtAllKey;

    QGroupBox* gboxRep;
    QCheckBox* ckRep;
    QPushButton* btnRepThisKey;
    QPushButton* btnRepAllKey;

    QGroupBox* gboxNew;
    QCheckBox* ckSno;
    QLabel* lblMaxKey;
    QComboBox* cmbMaxKey;
    QPushButton* btnNew;

    QGroupBox* gboxBps;
    QLabel* lblBps;
    QComboBox* cmbBps;
    QLabel* Label1;
    QComboBox* cmbParity;
    QLabel* Label2;
    QComboBox* cmbSBits;
    QCheckBox* ckRTS;
    QPushButton* btnBps;

    QGroupBox* gboxDev;
    QRadioButton* rbPause;
    QRadioButton* rbResume;
    QRadioButton* rbDelete;
    QPushButton* btnDevID;

    // The chosen delimiter code: "CR" 1, "LF" 2, "ETX" 3, "None" 4, else 0.
    int delimiterIndex() const;

    void btnDmtThisKeyClick();
    void btnDmtAllKeyClick();
    void btnRepThisKeyClick();
    void btnRepAllKeyClick();
    void gboxDlmtDblClick();
    void gboxRepDblClick();
    void btnCloseClick();
    void btnNewClick();
    void btnBpsClick();
    void btnDevIDClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void fillBpsFromSettings();

    AppContext& m_context;
};
