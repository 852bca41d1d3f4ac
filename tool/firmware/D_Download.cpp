// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "firmware/D_Download.h"

#include "firmware/FirmwareDownload.h"
#include "firmware/HexImage.h"
#include "link/AppContext.h"
#include "link/Codec.h"
#include "link/ReplyRouter.h"
#include "link/SerialLink.h"
#include "link/Settings.h"
#include "ui/CellTextGuard.h"
#include "ui/Monitor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Texts the delimiter chooser's fixed items write into the send delimiter setting.
const QString delimiterSettings[] = {
    QStringLiteral("NONE"), QStringLiteral("ETX"), QStringLiteral("CR"),  QStringLiteral("LF"),
    QStringLiteral("CRLF"), QStringLiteral("ACK"), QStringLiteral("NAK"),
};
// Entries stand in the order of the items in cmbHead, so the chooser's index picks the setting
// directly: index 0, shown as 無し, is stored as "NONE", index 2 as "SOH". ShowLinkSettings maps the
// text back by its own comparisons and cmbHeadChange checks the bound 3, so a new header has to be
// added in all of these places.
const QString headerSettings[] = {QStringLiteral("NONE"), QStringLiteral("STX"), QStringLiteral("SOH")};

QLabel* sunkenPanel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Paths, port names and loader lines: shown as they are, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    return label;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}
} // namespace

// Builds all widgets first, then connects them, and calls FormCreate last because that fills the
// widgets made here. The settings dialog is kept by reference and run later from pnlComClick, so
// it must outlive this window. Child widgets belong to their Qt parents and need no delete.
TfrmDownload::TfrmDownload(AppContext& context, SerialLink& link, QDialog& settings, QWidget* parent)
    : QDialog(parent), m_context(context), m_link(link), m_settings(settings)
{
    setObjectName(QStringLiteral("frmDownload"));
    setModal(true);

    auto* client = new QVBoxLayout(this);
    client->setContentsMargins(0, 0, 0, 0);
    client->setSpacing(0);

    // Image row: Download, the image path with the progress bar under it, File.
    m_pnlTop = new QWidget(this);
    m_pnlTop->setObjectName(QStringLiteral("pnlTop"));
    m_pnlTop->setFixedHeight(topHeight);
    auto* top = new QHBoxLayout(m_pnlTop);
    top->setContentsMargins(6, 5, 6, 6);
    top->setSpacing(6);
    m_btnDownload = new QToolButton(m_pnlTop);
    m_btnDownload->setObjectName(QStringLiteral("btnDownload"));
    m_btnDownload->setText(QStringLiteral("Download"));
    m_btnDownload->setCheckable(true);
    m_btnDownload->setFixedSize(79, 41);
    top->addWidget(m_btnDownload);
    auto* hexColumn = new QVBoxLayout;
    hexColumn->setContentsMargins(0, 4, 0, 0);
    hexColumn->setSpacing(2);
    m_pnlHex = sunkenPanel(QStringLiteral("pnlHex"), m_pnlTop);
    m_pnlHex->setFixedHeight(27);
    m_pnlHex->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pnlHex->setMinimumWidth(50);
    hexColumn->addWidget(m_pnlHex);
    m_prgBar = new QProgressBar(m_pnlTop);
    m_prgBar->setObjectName(QStringLiteral("prgBar"));
    m_prgBar->setFixedHeight(4);
    m_prgBar->setTextVisible(false);
    m_prgBar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: transparent; }"
                                           "QProgressBar::chunk { background: lime; }"));
    // A hidden widget normally gives up its place in the layout. Retaining the size keeps the 4
    // pixels under the path reserved, so nothing in the image row moves when the bar appears or
    // goes away.
    QSizePolicy keepPlace = m_prgBar->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_prgBar->setSizePolicy(keepPlace);
    m_prgBar->hide();
    hexColumn->addWidget(m_prgBar);
    hexColumn->addStretch();
    top->addLayout(hexColumn, 1);
    m_btnFile = new QToolButton(m_pnlTop);
    m_btnFile->setObjectName(QStringLiteral("btnFile"));
    m_btnFile->setText(QStringLiteral("File"));
    m_btnFile->setFixedSize(60, 41);
    top->addWidget(m_btnFile);
    client->addWidget(m_pnlTop);

    // Terminal send line.
    m_pnlSend = new QWidget(this);
    m_pnlSend->setObjectName(QStringLiteral("pnlSend"));
    m_pnlSend->setFixedHeight(sendHeight);
    auto* send = new QHBoxLayout(m_pnlSend);
    send->setContentsMargins(6, 4, 6, 4);
    send->setSpacing(4);
    m_btnSend = new QPushButton(QStringLiteral("Text Send"), m_pnlSend);
    m_btnSend->setObjectName(QStringLiteral("btnSend"));
    send->addWidget(m_btnSend);
    send->addWidget(caption(QStringLiteral("Header"), m_pnlSend));
    m_cmbHead = new QComboBox(m_pnlSend);
    m_cmbHead->setObjectName(QStringLiteral("cmbHead"));
    m_cmbHead->addItems({QStringLiteral("無し"), QStringLiteral("STX"), QStringLiteral("SOH")});
    m_cmbHead->setFixedWidth(64);
    send->addWidget(m_cmbHead);
    send->addWidget(caption(QStringLiteral("Text"), m_pnlSend));
    m_cmbSend = new QComboBox(m_pnlSend);
    m_cmbSend->setObjectName(QStringLiteral("cmbSend"));
    m_cmbSend->setEditable(true);
    // Enter or a lost focus must not add entries by itself: the history is filled only by
    // RememberSentText, after a send.
    m_cmbSend->setInsertPolicy(QComboBox::NoInsert);
    // What cannot go out as one command is refused as typed.
    new LineTextGuard(m_cmbSend->lineEdit());
    send->addWidget(m_cmbSend, 1);
    send->addWidget(caption(QStringLiteral("Delimit"), m_pnlSend));
    m_cmbSendDlmt = new QComboBox(m_pnlSend);
    m_cmbSendDlmt->setObjectName(QStringLiteral("cmbSendDlmt"));
    m_cmbSendDlmt->addItems({QStringLiteral("無し"), QStringLiteral("ETX"), QStringLiteral("CR"),
                             QStringLiteral("LF"), QStringLiteral("CRLF"), QStringLiteral("ACK"),
                             QStringLiteral("NAK")});
    m_cmbSendDlmt->setFixedWidth(72);
    send->addWidget(m_cmbSendDlmt);
    client->addWidget(m_pnlSend);

    // Terminal receive line.
    m_pnlRecv = new QWidget(this);
    m_pnlRecv->setObjectName(QStringLiteral("pnlRecv"));
    m_pnlRecv->setFixedHeight(recvHeight);
    auto* recv = new QHBoxLayout(m_pnlRecv);
    recv->setContentsMargins(6, 2, 6, 3);
    recv->setSpacing(4);
    m_btnClear = new QPushButton(QStringLiteral("Monitor Clear"), m_pnlRecv);
    m_btnClear->setObjectName(QStringLiteral("btnClear"));
    recv->addWidget(m_btnClear);
    m_pnlCom = sunkenPanel(QStringLiteral("pnlCom"), m_pnlRecv);
    m_pnlCom->setMinimumWidth(90);
    m_pnlCom->setAlignment(Qt::AlignCenter);
    m_pnlCom->setCursor(Qt::PointingHandCursor);
    m_pnlCom->setToolTip(QStringLiteral("通信パラメータの設定"));
    recv->addWidget(m_pnlCom);
    m_pnlBps = sunkenPanel(QStringLiteral("pnlBps"), m_pnlRecv);
    m_pnlBps->setMinimumWidth(90);
    m_pnlBps->setAlignment(Qt::AlignCenter);
    m_pnlBps->setCursor(Qt::PointingHandCursor);
    recv->addWidget(m_pnlBps);
    recv->addWidget(caption(QStringLiteral("AckLno"), m_pnlRecv));
    m_edtAckLno = new QLineEdit(m_pnlRecv);
    m_edtAckLno->setObjectName(QStringLiteral("edtAckLno"));
    m_edtAckLno->setFixedWidth(48);
    recv->addWidget(m_edtAckLno);
    m_ckDispHex = new QCheckBox(QStringLiteral("DispHex"), m_pnlRecv);
    m_ckDispHex->setObjectName(QStringLiteral("ckDispHex"));
    recv->addWidget(m_ckDispHex);
    recv->addStretch();
    client->addWidget(m_pnlRecv);

    m_memoRecv = new QPlainTextEdit(this);
    m_memoRecv->setObjectName(QStringLiteral("memoRecv"));
    m_memoRecv->setReadOnly(true);
    m_memoRecv->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_memoRecv->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_memoRecv->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lets the monitor shrink to nothing, which the minimum height in setTerminal counts on: it
    // adds up the fixed rows only and leaves the monitor out.
    m_memoRecv->setMinimumHeight(0);
    client->addWidget(m_memoRecv, 1);

    m_sBar = new QStatusBar(this);
    m_sBar->setObjectName(QStringLiteral("sBar"));
    m_sBar->setSizeGripEnabled(false);
    m_sBar->setFixedHeight(barHeight);
    // Minimum widths of the four status panels. The last one has 0 but gets stretch 1 below, so it
    // takes all width the others leave; it carries the longest texts, the image check result and
    // refusals.
    static constexpr int widths[4] = {50, 70, 120, 0};
    for (int i = 0; i < 4; ++i) {
        m_panels[i] = new QLabel(m_sBar);
        m_panels[i]->setObjectName(QStringLiteral("sBarPanel%1").arg(i));
        m_panels[i]->setTextFormat(Qt::PlainText); // loader lines and image check results
        m_panels[i]->setMinimumWidth(widths[i]);
        // A double click can land on a label or on the bar between the labels, so both the panels
        // and the bar itself are watched; eventFilter treats them alike.
        m_panels[i]->installEventFilter(this);
        m_sBar->addWidget(m_panels[i], i == 3 ? 1 : 0);
    }
    m_panels[0]->setAlignment(Qt::AlignCenter);
    m_sBar->installEventFilter(this);
    client->addWidget(m_sBar);

    // The pointer is tested at each click and not once here, because the window can exist without
    // a download object; a click then does nothing.
    connect(m_btnDownload, &QToolButton::clicked, this, [this] {
        if (m_download)
            m_download->btnDownloadClick();
    });
    connect(m_btnFile, &QToolButton::clicked, this, &TfrmDownload::btnFileClick);
    connect(m_btnSend, &QPushButton::clicked, this, &TfrmDownload::btnSendClick);
    connect(m_btnClear, &QPushButton::clicked, this, &TfrmDownload::btnClearClick);
    // Only the user's choice writes the settings; ShowLinkSettings selects without writing.
    connect(m_cmbHead, &QComboBox::activated, this, &TfrmDownload::cmbHeadChange);
    connect(m_cmbSendDlmt, &QComboBox::activated, this, &TfrmDownload::cmbSendDlmtChange);
    m_cmbSend->lineEdit()->installEventFilter(this);
    m_pnlCom->installEventFilter(this);
    m_pnlBps->installEventFilter(this);
    // Enter in the send line and in the AckLno edit must not press a button by itself.
    m_btnClear->setAutoDefault(false);
    // A push button takes Enter while it has the focus only if it is auto-default or default. The
    // second Enter after the send line relies on this.
    m_btnSend->setAutoDefault(true);

    // Has to stay last: it writes to the edits, the choosers and the status panels created above.
    FormCreate();
}

// One-time set-up of texts and size. What must be fresh at every opening is done again in
// FormShow.
void TfrmDownload::FormCreate()
{
    setWindowTitle(QStringLiteral("Firmwaer Update"));
    m_edtAckLno->setText(QString::number(m_context.AckInterval));
    m_memoRecv->clear();
    m_cmbSend->clear();
    m_cmbSend->setEditText(QString());
    // The width must be set before setTerminal(false), which freezes the window at whatever width
    // it has at that moment.
    resize(clientWidth, topHeight + barHeight);
    setTerminal(false);
    ShowLinkSettings();
}

// True only while data is being sent, and false when no download object is set. It guards closing,
// Escape and the port settings; btnFileClick asks running() instead.
bool TfrmDownload::busy() const
{
    return m_download && m_download->sending();
}

// isHidden() tells whether the row itself was hidden, whatever the state of the window.
// isVisible() would also be false while the dialog is not on screen, although the terminal is
// switched on.
bool TfrmDownload::terminalShown() const
{
    return !m_pnlSend->isHidden();
}

// Show events also come when a minimized window is restored. The opened flag lets FormShow run
// once per opening, so a restore does not fold the terminal or move the window; FormClose clears
// the flag for the next opening.
void TfrmDownload::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (opened)
        return;
    FormShow();
}

void TfrmDownload::FormShow()
{
    opened = true;
    AppContext& ctx = m_context;
    m_link.setReportLink(true);
    // Comes before the centring below, which needs the compact size; a window last closed with the
    // terminal open would otherwise be placed by its tall size.
    setTerminal(false);
    if (QWidget* main = parentWidget()) {
        const QRect m = main->frameGeometry();
        // Centres on the main window by outer frames: with the parent at left 100 and 1000 wide
        // and this window 500 wide, x is 100 + (1000 - 500) / 2 = 350. Without a parent the
        // position is left alone.
        move(m.left() + (m.width() - frameGeometry().width()) / 2,
             m.top() + (m.height() - frameGeometry().height()) / 2);
    }
    m_pnlHex->setText(ctx.Hex_File);
    ShowLinkSettings();
    m_prgBar->hide();
    // The image is read again at each opening, since the file may have changed on disk while the
    // path stayed the same.
    AnalyseImage(ctx.Hex_File);
}

// FormClose runs before the base class hides the dialog and emits its finished signals, so the
// settings are already handed over when exec() returns. The opened flag keeps the closing work
// from running for a window that was never shown or is already closed.
void TfrmDownload::done(int result)
{
    // Every way of closing comes here, the procedure's own close with OK included.
    if (opened)
        FormClose(result == QDialog::Accepted);
    QDialog::done(result);
}

void TfrmDownload::FormClose(bool ok)
{
    AppContext& ctx = m_context;
    // The edit's text enters the context only here, so this must precede SaveSettings or the old
    // interval would be saved. The header, delimiter and image path chosen meanwhile are already
    // in the context and go along with the same save.
    ctx.AckInterval = AckIntervalOnClose(m_edtAckLno->text());
    SaveSettings(ctx);
    if (m_download)
        m_download->WindowClosed(ok);
    // Arms showEvent again: without this reset the next opening would skip FormShow and keep the
    // old path, analysis and layout.
    opened = false;
}

void TfrmDownload::closeEvent(QCloseEvent* event)
{
    // The send loop runs inside this window: it ends through Download (cancel), not the close box.
    if (busy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmDownload::keyPressEvent(QKeyEvent* event)
{
    // Escape makes QDialog call reject(), which reaches done() without a close event, so the check
    // in closeEvent would not stop it. Accepting the key here keeps the window open while data is
    // being sent.
    if (event->key() == Qt::Key_Escape && busy()) {
        event->accept();
        return;
    }
    // Only Send sends (the button takes its own Enter): Enter in any other field, the AckLno
    // edit or a chooser, must not press it as the dialog's default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmDownload::mouseReleaseEvent(QMouseEvent* event)
{
    // A click on the bare window surface works like a click on the port panel.
    if (event->button() == Qt::LeftButton && !childAt(event->position().toPoint())) {
        pnlComClick();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

// Handles three things the child widgets do not do themselves: a double click on the status bar
// toggles the terminal, a click on the port or speed panel opens the port settings, and Enter in
// the send line moves the focus. Returning true stops the event there; everything else goes on to
// the base class.
bool TfrmDownload::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick &&
        (watched == m_sBar || watched == m_panels[0] || watched == m_panels[1] || watched == m_panels[2] ||
         watched == m_panels[3])) {
        sBarDblClick();
        return true;
    }
    // Releases of the other buttons are swallowed as well, so only the left button acts and none
    // of them goes on to the window's own mouse handling.
    if (event->type() == QEvent::MouseButtonRelease && (watched == m_pnlCom || watched == m_pnlBps)) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            pnlComClick();
        return true;
    }
    if (event->type() == QEvent::KeyPress && watched == m_cmbSend->lineEdit()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter only moves to the button; a second Enter sends.
            m_btnSend->setFocus();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmDownload::appendMonitor(const QString& line)
{
    AppendMonitorLine(m_memoRecv, line, ReplyRouter::loaderMonitorLimit);
}

// The text shown and the erase page count come from the same analysis, so the status line always
// describes the image the stored count belongs to. Call it whenever Hex_File changes, or the count
// stays that of the previous image.
void TfrmDownload::AnalyseImage(const QString& path)
{
    const HexAnalysis analysis = AnalyseHexImage(path);
    m_panels[3]->setText(analysis.statusText);
    m_context.ErasePageCount = analysis.erasePageCount;
}

// Brings the choosers, the port panels and the first two status panels in line with the context.
// Selecting an item in code does not emit activated, so the change handlers stay quiet and nothing
// is written back.
void TfrmDownload::ShowLinkSettings()
{
    const RS232C& s = m_context.CommSettings;
    // An unknown header is shown as item 0, while the stored setting keeps its text.
    m_cmbHead->setCurrentIndex(s.SendHead == u"STX" ? 1 : s.SendHead == u"SOH" ? 2 : 0);
    // Item 0 reads 無し but stores "NONE", so the first call after choosing it finds nothing (-1),
    // appends "NONE" as item 7 and selects that. Later calls find item 7, so no text is added
    // twice.
    int index = m_cmbSendDlmt->findText(s.SendDlmt, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        // "NONE" (written by item 0) and "BCC" have no item of their own.
        m_cmbSendDlmt->addItem(s.SendDlmt);
        index = m_cmbSendDlmt->count() - 1;
    }
    m_cmbSendDlmt->setCurrentIndex(index);
    m_pnlCom->setText(s.PortName);
    m_pnlBps->setText(QString::number(s.BaudRate) + QStringLiteral("bps"));
    // The compact window hides the receive row with its port panels; these copies keep port and
    // speed in sight.
    m_panels[0]->setText(m_pnlCom->text());
    m_panels[1]->setText(m_pnlBps->text());
}

void TfrmDownload::pnlComClick()
{
    if (busy())
        return;
    // The loader session (or another exchange) holds the port: it is not closed under it.
    if (m_context.exchange.busy()) {
        const QString reason = m_context.exchange.refusal();
        // The panel has room for one line, so only the part before the first line break is shown:
        // "A\nB" gives "A". The tool tip holds the whole reason.
        m_panels[3]->setText(reason.section(QLatin1Char('\n'), 0, 0));
        m_panels[3]->setToolTip(reason);
        return;
    }
    SerialLink& link = m_link;
    // The port is closed for as long as the settings dialog is up. Both checks above must come
    // first, since closing would cut off a running exchange.
    link.ClosePort();
    if (m_settings.exec() == QDialog::Accepted)
        SaveSettings(m_context);
    // Runs after Cancel too, because the port was closed either way; only the save depends on the
    // answer.
    link.OpenPort();
    // The dialog may have changed the port, speed, header or delimiter shown here.
    ShowLinkSettings();
}

void TfrmDownload::cmbHeadChange(int index)
{
    // An index outside 0 to 2 leaves the setting unchanged, which also keeps the table access in
    // range.
    if (index >= 0 && index < 3)
        m_context.CommSettings.SendHead = headerSettings[index];
    m_cmbSend->setFocus();
}

void TfrmDownload::cmbSendDlmtChange(int index)
{
    if (index < 0)
        return;
    // The seven fixed items go through the table because a label can differ from its setting (item
    // 0). Items appended by ShowLinkSettings start at index 7 and store their own text, so "BCC"
    // chosen there stays "BCC".
    m_context.CommSettings.SendDlmt = index < 7 ? delimiterSettings[index] : m_cmbSendDlmt->itemText(index);
}

void TfrmDownload::btnSendClick()
{
    // A command of the terminal is an exchange of its own: refused while the update (or anything
    // else) talks to the receiver, and its answer only shown.
    Exchange exchange = m_context.exchange.begin(QStringLiteral("ターミナル送信"));
    if (!exchange) {
        const QString reason = m_context.exchange.refusal();
        m_panels[3]->setText(reason.section(QLatin1Char('\n'), 0, 0));
        m_panels[3]->setToolTip(reason);
        return;
    }
    // Only the text of the edit is converted and passed on; header and delimiter are not added
    // here. A refused send has returned above, so its text stays in the edit but does not enter
    // the history.
    exchange.send(Codec::toLocal(m_cmbSend->currentText()));
    RememberSentText();
}

// Adds each sent text once. The comparison respects case, so "ab" and "AB" become two entries.
void TfrmDownload::RememberSentText()
{
    const QString text = m_cmbSend->currentText();
    if (m_cmbSend->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        return;
    m_cmbSend->addItem(text);
    m_cmbSend->setEditText(text);
}

void TfrmDownload::btnClearClick()
{
    m_memoRecv->clear();
    // This panel also carries the port name; after a clear it comes back with the next
    // ShowLinkSettings.
    m_panels[0]->clear();
}

QFileDialog* TfrmDownload::dlgOpen()
{
    // Built on first use: a file dialog reads the MIME database and scans its folder, which the
    // tool's start must not wait for.
    if (!m_dlgOpen) {
        m_dlgOpen = new QFileDialog(this);
        m_dlgOpen->setObjectName(QStringLiteral("dlgOpen"));
        m_dlgOpen->setOption(QFileDialog::DontUseNativeDialog);
        m_dlgOpen->setFileMode(QFileDialog::ExistingFile);
        m_dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);
        // Images made on Windows are ".Hex"; elsewhere the suffix is usually lower case.
        m_dlgOpen->setNameFilters({QStringLiteral("Hex File (*.Hex *.hex)"), QStringLiteral("All File (*)")});
    }
    return m_dlgOpen;
}

void TfrmDownload::btnFileClick()
{
    // The image of a running update was read at Download: no other one is picked meanwhile.
    if (m_download && m_download->running())
        return;
    AppContext& ctx = m_context;
    // Makes sure m_dlgOpen exists; the lines below use the member directly. The same dialog is
    // reused each time, so filter, folder and selection are set anew to drop what the last use
    // left.
    dlgOpen();
    m_dlgOpen->selectNameFilter(m_dlgOpen->nameFilters().constFirst());
    m_dlgOpen->setDefaultSuffix(QStringLiteral("Hex"));
    if (ctx.Hex_File.isEmpty()) {
        const QString hexDir = ctx.baseDir + QStringLiteral("/Hex");
        // With baseDir "/opt/t" the dialog starts in "/opt/t/Hex" if that exists, otherwise in
        // "/opt/t".
        m_dlgOpen->setDirectory(QFileInfo::exists(hexDir) ? hexDir : ctx.baseDir);
        m_dlgOpen->selectFile(QString());
    } else {
        m_dlgOpen->setDirectory(QFileInfo(ctx.Hex_File).absolutePath());
        m_dlgOpen->selectFile(ctx.Hex_File);
    }
    // Cancel leaves the path, the analysis and the erase count of the previous image in place.
    if (m_dlgOpen->exec() != QDialog::Accepted || m_dlgOpen->selectedFiles().isEmpty())
        return;
    const QString path = QDir::toNativeSeparators(m_dlgOpen->selectedFiles().constFirst());
    m_pnlHex->setText(path);
    ctx.Hex_File = path;
    AnalyseImage(path);
}

void TfrmDownload::sBarDblClick()
{
    if (terminalShown()) {
        setTerminal(false);
        m_ckDispHex->setChecked(false);
    } else {
        // The window grows downwards from its top edge, so it is moved to the terminal's height on
        // the screen before it gets taller; its column stays.
        move(x(), terminalTop);
        setTerminal(true);
        m_ckDispHex->setChecked(true);
    }
}

// Switches between the compact and the terminal layout. The compact branch fixes the current
// width, so a window widened with the terminal keeps that width when it folds.
void TfrmDownload::setTerminal(bool shown)
{
    m_pnlSend->setVisible(shown);
    m_pnlRecv->setVisible(shown);
    m_memoRecv->setVisible(shown);
    if (shown) {
        // Sizeable with the terminal.
        setMinimumSize(200, topHeight + sendHeight + recvHeight + barHeight);
        // The compact layout left minimum and maximum equal. Both limits have to be opened before
        // the resize below, which would otherwise be held at the compact height.
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(width(), terminalHeight);
    } else {
        // The compact window keeps its height: the user cannot make it taller.
        setFixedSize(width(), topHeight + barHeight);
    }
}

// Locks what would change the image, the link settings or the line during an update. Download
// stays enabled because it is also the way to cancel, and Monitor Clear because it only touches
// the display. The port panels are not disabled either: pnlComClick refuses by itself.
void TfrmDownload::setRunningControls(bool running)
{
    m_btnFile->setEnabled(!running);
    m_btnSend->setEnabled(!running);
    m_cmbSend->setEnabled(!running);
    m_cmbHead->setEnabled(!running);
    m_cmbSendDlmt->setEnabled(!running);
    m_edtAckLno->setEnabled(!running);
    m_ckDispHex->setEnabled(!running);
}
