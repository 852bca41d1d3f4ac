// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "ui/D_PopupMenu.h"

#include "link/AppContext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace {
// Every group sits at this spot on the panel. FormShow adds 16 to the group's width and 28 to its
// height, which leaves 8 pixels at the left, right and bottom and 20 at the top, where the X
// button is.
constexpr QPoint groupOrigin(8, 20);

// Sets only the size: FormCreate places the groups, and the panel is later sized from the width
// and height given here.
QGroupBox* group(QWidget* parent, const char* name, const QString& caption, QSize size)
{
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->resize(size);
    return box;
}

// W must have a constructor taking a text and a parent, as buttons, check boxes and labels do. A
// combo box has none, hence chooser() below. The geometry is relative to the parent, so a control
// moves with its group.
template <typename W> W* control(QWidget* parent, const char* name, const QString& caption, QRect geometry)
{
    auto* w = new W(caption, parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

QComboBox* chooser(QWidget* parent, const char* name, const QStringList& items, QRect geometry, bool editable)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(editable);
    // The items are the fixed choices: a typed value is used once, never added to them.
    box->setInsertPolicy(QComboBox::NoInsert);
    // Filling an empty combo box selects its first item, so a chooser has a selection even before
    // FormShow sets one.
    box->addItems(items);
    box->setGeometry(geometry);
    return box;
}

// Blue window, sky-blue panel inside it: a 2-pixel blue frame, as the tool's other pop-ups.
const char* const panelStyle = R"(
QWidget { background-color: #a6caf0; color: black; }
QDialog#frmPopupMenu { background-color: blue; }
QGroupBox { border: 1px solid #5a7fa8; margin-top: 8px; }
QGroupBox::title { subcontrol-origin: margin; left: 4px; padding: 0 2px; }
QPushButton { background-color: #e8eef5; border: 1px solid #5a7fa8; border-radius: 2px; padding: 0; }
QPushButton:focus { border: 1px solid blue; }
QPushButton:pressed { background-color: #c8d6e6; }
QComboBox { background-color: white; border: 1px solid #5a7fa8; padding: 0 2px; }
QComboBox QAbstractItemView { background-color: white; selection-background-color: #4f7cac; }
)";
} // namespace

// Builds all five groups once, whatever the mode. FormShow later picks the one to show and gives
// the panel and the dialog their sizes.
TfrmPopupMenu::TfrmPopupMenu(AppContext& context, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_context(context)
{
    // The style sheet's blue background rule selects the dialog by this name; under another name
    // the frame would take the panel's colour.
    setObjectName(QStringLiteral("frmPopupMenu"));
    setModal(true);
    // Tahoma where it exists; the group sizes were made for it, so a wider face is set smaller. The
    // font goes into the style sheet: under a style sheet a parent's font does not reach its children.
    const bool tahoma = QFontInfo(QFont(QStringLiteral("Tahoma"))).exactMatch();
    setStyleSheet(
        QString::fromLatin1(panelStyle) +
        QStringLiteral("QWidget { font-family: Tahoma, \"DejaVu Sans\", sans-serif; font-size: %1px; }")
            .arg(tahoma ? 12 : 11));

    pnlBase = new QFrame(this);
    pnlBase->setObjectName(QStringLiteral("pnlBase"));
    pnlBase->setFrameShape(QFrame::Panel);
    pnlBase->setFrameShadow(QFrame::Raised);
    pnlBase->setLineWidth(2);

    // Only the size lasts: FormShow moves the button to the panel's right edge at each showing.
    btnClose = control<QPushButton>(pnlBase, "btnClose", QStringLiteral("X"), {0, 2, 18, 18});
    QFont bold = btnClose->font();
    bold.setBold(true);
    btnClose->setFont(bold);
    // The X never takes the keyboard focus away from the group's own controls.
    btnClose->setFocusPolicy(Qt::NoFocus);

    gboxDlmt = group(pnlBase, "gboxDlmt", QStringLiteral("Delimiter Setting"), {108, 189});
    rbCRLF = control<QRadioButton>(gboxDlmt, "rbCRLF", QStringLiteral("CRLF"), {14, 22, 84, 18});
    rbCR = control<QRadioButton>(gboxDlmt, "rbCR", QStringLiteral("CR"), {14, 42, 84, 18});
    rbLF = control<QRadioButton>(gboxDlmt, "rbLF", QStringLiteral("LF"), {14, 62, 84, 18});
    rbETX = control<QRadioButton>(gboxDlmt, "rbETX", QStringLiteral("ETX"), {14, 82, 84, 18});
    rbNone = control<QRadioButton>(gboxDlmt, "rbNone", QStringLiteral("None"), {14, 102, 84, 18});
    // Radio buttons with the same parent exclude each other, so one delimiter is chosen from the
    // start. FormShow does not reset it: a later showing starts with the last choice.
    rbCRLF->setChecked(true);
    btnDmtThisKey =
        control<QPushButton>(gboxDlmt, "btnDmtThisKey", QStringLiteral("This Key"), {12, 128, 84, 24});
    btnDmtAllKey =
        control<QPushButton>(gboxDlmt, "btnDmtAllKey", QStringLiteral("All Key"), {12, 157, 84, 24});

    gboxRep = group(pnlBase, "gboxRep", QStringLiteral("Repeat Setting"), {108, 115});
    ckRep = control<QCheckBox>(gboxRep, "ckRep", QStringLiteral("Key Repeat"), {12, 24, 90, 18});
    btnRepThisKey =
        control<QPushButton>(gboxRep, "btnRepThisKey", QStringLiteral("This Key"), {12, 53, 84, 24});
    btnRepAllKey = control<QPushButton>(gboxRep, "btnRepAllKey", QStringLiteral("All Key"), {12, 83, 84, 24});

    gboxNew = group(pnlBase, "gboxNew", QStringLiteral("Create New"), {161, 115});
    ckSno = control<QCheckBox>(gboxNew, "ckSno", QStringLiteral("Code is Serial number"), {8, 22, 150, 18});
    lblMaxKey = control<QLabel>(gboxNew, "lblMaxKey", QStringLiteral("Max of Keys : "), {10, 51, 84, 18});
    // Editable, so the field can hold a number outside the list. Its text carries the value then,
    // not its index.
    cmbMaxKey = chooser(gboxNew, "cmbMaxKey", {"18", "27", "32", "48", "70"}, {94, 48, 56, 22}, true);
    btnNew = control<QPushButton>(gboxNew, "btnNew", QStringLiteral("Create"), {38, 82, 84, 24});

    gboxBps = group(pnlBase, "gboxBps", QStringLiteral("COM Port Setting"), {142, 185});
    lblBps = control<QLabel>(gboxBps, "lblBps", QStringLiteral("BaudRate"), {8, 24, 56, 18});
    cmbBps = chooser(gboxBps, "cmbBps", {"2400", "4800", "9600", "19200", "38400", "57600", "115200"},
                     {62, 21, 74, 22}, false);
    Label1 = control<QLabel>(gboxBps, "Label1", QStringLiteral("Parity"), {8, 54, 56, 18});
    cmbParity = chooser(gboxBps, "cmbParity", {"NONE", "ODD", "EVEN"}, {62, 51, 74, 22}, false);
    Label2 = control<QLabel>(gboxBps, "Label2", QStringLiteral("StopBits"), {8, 84, 56, 18});
    cmbSBits = chooser(gboxBps, "cmbSBits", {"S1", "S2"}, {62, 81, 74, 22}, false);
    ckRTS = control<QCheckBox>(gboxBps, "ckRTS", QStringLiteral("RTS Control"), {10, 114, 120, 18});
    btnBps = control<QPushButton>(gboxBps, "btnBps", QStringLiteral("Change"), {29, 150, 84, 24});

    gboxDev = group(pnlBase, "gboxDev", QStringLiteral("DevID Setting"), {101, 129});
    rbPause = control<QRadioButton>(gboxDev, "rbPause", QStringLiteral("Pause"), {12, 24, 80, 18});
    rbResume = control<QRadioButton>(gboxDev, "rbResume", QStringLiteral("Resume"), {12, 46, 80, 18});
    rbDelete = control<QRadioButton>(gboxDev, "rbDelete", QStringLiteral("Delete"), {12, 68, 80, 18});
    rbPause->setChecked(true);
    btnDevID = control<QPushButton>(gboxDev, "btnDevID", QStringLiteral("Set"), {8, 97, 84, 24});

    // Push buttons in a dialog start as auto-default, and Enter in another field, such as the key
    // count, would press one. The search reaches nested children, but it has to run after the last
    // button is created.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(false);
    // Only these two groups close on a double-click; eventFilter handles it.
    gboxDlmt->installEventFilter(this);
    gboxRep->installEventFilter(this);

    connect(btnDmtThisKey, &QPushButton::clicked, this, &TfrmPopupMenu::btnDmtThisKeyClick);
    connect(btnDmtAllKey, &QPushButton::clicked, this, &TfrmPopupMenu::btnDmtAllKeyClick);
    connect(btnRepThisKey, &QPushButton::clicked, this, &TfrmPopupMenu::btnRepThisKeyClick);
    connect(btnRepAllKey, &QPushButton::clicked, this, &TfrmPopupMenu::btnRepAllKeyClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmPopupMenu::btnCloseClick);
    connect(btnNew, &QPushButton::clicked, this, &TfrmPopupMenu::btnNewClick);
    connect(btnBps, &QPushButton::clicked, this, &TfrmPopupMenu::btnBpsClick);
    connect(btnDevID, &QPushButton::clicked, this, &TfrmPopupMenu::btnDevIDClick);

    FormCreate();
}

// The groups can share one position because FormShow shows at most one of them.
void TfrmPopupMenu::FormCreate()
{
    for (QGroupBox* g : {gboxDlmt, gboxRep, gboxNew, gboxBps, gboxDev})
        g->move(groupOrigin);
}

// The mode must be set before exec(), since showEvent reads it. The call returns when a button
// handler accepts or rejects; Esc also rejects and gives false. The controls keep their state
// afterwards, so the caller can read them.
bool TfrmPopupMenu::run(int panelMode)
{
    mode = panelMode;
    return exec() == QDialog::Accepted;
}

// FormShow comes first so that the size is final when QDialog's handler places a dialog that has
// not been moved yet.
void TfrmPopupMenu::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

// Hides every group, then prepares and shows the one for the mode. With a mode outside 0 to 4 no
// group is shown and the panel keeps its size.
void TfrmPopupMenu::FormShow()
{
    // Indexed by mode, so the order must match the values of the Mode enum.
    QGroupBox* const groups[] = {gboxDlmt, gboxRep, gboxNew, gboxBps, gboxDev};
    for (QGroupBox* g : groups)
        g->hide();
    if (mode >= ModeDelimiter && mode <= ModeDevice) {
        QGroupBox* g = groups[mode];
        // The delimiter group of 108 x 189 gives a panel of 124 x 217, and the dialog becomes 128
        // x 221 below.
        pnlBase->resize(g->width() + 16, g->height() + 28);
        switch (mode) {
        case ModeDelimiter:
            g->show();
            // The focus goes to the group's action button, so Space confirms without the mouse.
            btnDmtThisKey->setFocus();
            break;
        case ModeRepeat:
            g->show();
            btnRepThisKey->setFocus();
            break;
        case ModeNew:
            // This group starts afresh at each showing; index 4 below is "70".
            ckSno->setChecked(false);
            cmbMaxKey->setCurrentIndex(4);
            g->show();
            btnNew->setFocus();
            break;
        case ModeBps:
            // Reloaded at each showing, so edits from a cancelled one do not come back.
            fillBpsFromSettings();
            g->show();
            btnBps->setFocus();
            break;
        case ModeDevice:
            g->show();
            btnDevID->setFocus();
            break;
        }
    }
    pnlBase->move(2, 2);
    btnClose->move(pnlBase->width() - btnClose->width() - 4, 4);
    // Two pixels more than the panel on each side, where the dialog's blue background shows as the
    // frame.
    setFixedSize(pnlBase->width() + 4, pnlBase->height() + 4);
}

// Copies the current port settings into the controls and writes nothing back. A rate of 9600
// selects index 2; 14400 matches no item and leaves -1.
void TfrmPopupMenu::fillBpsFromSettings()
{
    const RS232C& s = m_context.CommSettings;
    int found = -1;
    for (int i = 0; i < cmbBps->count() && found < 0; ++i) {
        bool ok = false;
        const int rate = cmbBps->itemText(i).toInt(&ok, 10);
        if ((ok ? rate : 115200) == s.BaudRate)
            found = i;
    }
    // A drop-down list cannot show a rate that is not in it: no item is selected and the text
    // stays empty, which the caller reads as "keep the current rate".
    cmbBps->setCurrentIndex(found);

    // The match is exact. With any other text the chooser keeps its present item, and the stop
    // bits below work the same way.
    if (s.Parity == u"NONE")
        cmbParity->setCurrentIndex(0);
    else if (s.Parity == u"ODD")
        cmbParity->setCurrentIndex(1);
    else if (s.Parity == u"EVEN")
        cmbParity->setCurrentIndex(2);

    if (s.StopBits == 1)
        cmbSBits->setCurrentIndex(0);
    else if (s.StopBits == 2)
        cmbSBits->setCurrentIndex(1);

    ckRTS->setChecked(s.IsRTS);
}

// At most one of the tests holds, as the buttons exclude each other. CRLF has no test of its own
// and is the 0 set at the start.
int TfrmPopupMenu::delimiterIndex() const
{
    int index = 0;
    if (rbCR->isChecked())
        index = 1;
    if (rbLF->isChecked())
        index = 2;
    if (rbETX->isChecked())
        index = 3;
    if (rbNone->isChecked())
        index = 4;
    return index;
}

// The scope is stored before accept(), so it is in place when run() returns true.
void TfrmPopupMenu::btnDmtThisKeyClick()
{
    delimiterScope = Scope::ThisKey;
    accept();
}

void TfrmPopupMenu::btnDmtAllKeyClick()
{
    delimiterScope = Scope::AllKeys;
    accept();
}

// The repeat group has a scope of its own, so the delimiter's last scope is left alone.
void TfrmPopupMenu::btnRepThisKeyClick()
{
    repeatScope = Scope::ThisKey;
    accept();
}

void TfrmPopupMenu::btnRepAllKeyClick()
{
    repeatScope = Scope::AllKeys;
    accept();
}

// Works like the X button: run() returns false and the scope keeps its earlier value.
void TfrmPopupMenu::gboxDlmtDblClick()
{
    reject();
}

void TfrmPopupMenu::gboxRepDblClick()
{
    reject();
}

void TfrmPopupMenu::btnCloseClick()
{
    reject();
}

// The caller takes the serial number choice and the key count from the controls after run()
// returns true.
void TfrmPopupMenu::btnNewClick()
{
    accept();
}

// The port settings are not touched here; the caller reads the choosers and applies them.
void TfrmPopupMenu::btnBpsClick()
{
    accept();
}

void TfrmPopupMenu::btnDevIDClick()
{
    accept();
}

// Returning true ends the handling of a double-click on either group. Everything else goes on to
// QDialog, so the groups otherwise behave as usual.
bool TfrmPopupMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == gboxDlmt) {
            gboxDlmtDblClick();
            return true;
        }
        if (watched == gboxRep) {
            gboxRepDblClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
