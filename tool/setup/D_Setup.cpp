// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "setup/D_Setup.h"

#include "link/AppContext.h"
#include "link/Codec.h"
#include "link/Commands.h"
#include "link/SerialLink.h"
#include "setup/Identity.h"
#include "setup/RegistryActions.h"
#include "setup/RegistryFile.h"
#include "setup/ToggleSwitch.h"
#include "ui/CellTextGuard.h"
#include "ui/D_Msg.h"
#include "ui/D_PopupMenu.h"
#include "ui/Sounds.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int irBlockHeight = 68;
constexpr int radioBlockDesignHeight = 101;
constexpr int gridHeight = 168;

// The grid of the registry. A right click does not move the selection: the actions act on the
// row already selected. Open edits can be committed before the grid is saved.
class RegistryGrid : public QTableWidget
{
public:
    using QTableWidget::QTableWidget;
    std::function<void(Qt::MouseButton)> mouseDown;

    void commitOpenEditor()
    {
        if (state() != QAbstractItemView::EditingState)
            return;
        QWidget* editor = QApplication::focusWidget();
        if (editor && isAncestorOf(editor)) {
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (mouseDown)
            mouseDown(event->button());
        if (event->button() == Qt::RightButton) {
            event->accept();
            return;
        }
        QTableWidget::mousePressEvent(event);
    }
};

// The width the row-number column needs for its widest label in the grid's font: the text, the
// margin the style keeps on each side of a cell's text, and the grid line.
int numberColumnWidth(const QTableWidget& grid)
{
    const int margin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
    const QFontMetricsF metrics(grid.font());
    qreal text = 0;
    for (int r = 1; r <= RegistryTable::RowCount; ++r)
        text = std::max(text, metrics.horizontalAdvance(RegistryTable::rowLabel(r)));
    return int(std::ceil(text)) + 2 * margin + 1;
}

// The "blue font" of the action buttons, light enough to read on the slate style.
void setBlue(QWidget* w)
{
    w->setStyleSheet(QStringLiteral("color: #5fa8ff;"));
}

QFrame* block(const char* name, int height, QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setLineWidth(1);
    panel->setGeometry(0, 0, TfrmSetup::clientWidth, height);
    return panel;
}

template <typename W> W* control(const char* name, QRect geometry, QWidget* parent)
{
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

QLabel* boldLabel(const char* name, QRect geometry, const QString& text, QWidget* parent)
{
    auto* label = control<QLabel>(name, geometry, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setText(text);
    return label;
}

QToolButton* speedButton(const char* name, QRect geometry, const QString& caption, QWidget* parent)
{
    auto* button = control<QToolButton>(name, geometry, parent);
    button->setText(caption);
    return button;
}

// The design sizes assume Tahoma; with a wider substitute font a row of controls grows to fit its
// texts, each control starting after the one before it.
void fitRow(std::initializer_list<QWidget*> row)
{
    int right = 0;
    for (QWidget* w : row) {
        int width = w->width();
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            width = std::max(width, edit->fontMetrics().horizontalAdvance(edit->text()) + 12);
        else
            width = std::max(width, w->sizeHint().width());
        w->setGeometry(std::max(w->x(), right + 4), w->y(), width, w->height());
        right = w->geometry().right();
    }
}

void warnFileError(QWidget* parent, const AppContext& context, const QString& text)
{
    if (context.unattended) {
        // Ending on a signal: a box would wait for an answer that never comes.
        std::fprintf(stderr, "%s\n", qPrintable(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        return;
    }
    QMessageBox box(QMessageBox::Warning, RegistryFile::FileErrorCaption.toString(), text,
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.exec();
}

} // namespace

TfrmSetup::TfrmSetup(Deps deps, QWidget* parent) : QDialog(parent), m_deps(std::move(deps))
{
    FormCreate();
    connect(&m_deps.context.exchange, &ExchangeGuard::busyChanged, this, &TfrmSetup::showExchangeState);
    connect(&m_deps.link, &SerialLink::loaderStateChanged, this, &TfrmSetup::loaderStarted);
    connect(&m_deps.context.exchange, &ExchangeGuard::busyChanged, this, [this](bool busy) {
        if (!busy && m_closeForLoader)
            QTimer::singleShot(0, this, &TfrmSetup::closeForLoader);
    });
}

void TfrmSetup::loaderStarted(bool inLoader)
{
    if (!inLoader || !opened || m_closeForLoader)
        return;
    m_closeForLoader = true;
    // From a fresh event: the banner's handler and the exchange it ended return first.
    QTimer::singleShot(0, this, &TfrmSetup::closeForLoader);
}

void TfrmSetup::closeForLoader()
{
    if (!m_closeForLoader)
        return;
    if (!opened) {
        m_closeForLoader = false;
        return;
    }
    // Another exchange (a pairing wait closing, a transfer beside the window) ends first; the
    // window's own opening ends with the close.
    if (m_deps.context.exchange.busy() && !m_opening)
        return;
    m_closeForLoader = false;
    const QString text = ExchangeGuard::loaderRestartText() + QStringLiteral(": the setup window was closed");
    close();
    emit m_deps.context.statusText(1, text);
    m_deps.msg.ask(QStringLiteral("確認"), text, 1);
}

void TfrmSetup::showExchangeState(bool busy)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_btnIRSet, m_btnPairing, m_btnRFch, m_btnPID,
                                                      m_ckRFack, m_ckRFchk, m_ckRFdsp})
        w->setEnabled(!busy);
}

void TfrmSetup::FormCreate()
{
    setObjectName(QStringLiteral("frmSetup"));
    setWindowTitle(QStringLiteral("Remocon Setup"));
    // A dialog frame kept above the main window. Not above every window: the message dialog and
    // the quick settings panel, children of the main window, must stay visible over it.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(13);
    setFont(f);

    buildIrBlock();
    buildRadioBlock();
    buildGrid();

    m_tswIR->setChecked(false);
    m_lblMK->setText(LegendCustom.toString());
    setFixedSize(clientWidth, irBlockHeight + radioBlockDesignHeight + gridHeight);
}

void TfrmSetup::buildIrBlock()
{
    m_pnlIR = block("pnlIR", irBlockHeight, this);
    QWidget* p = m_pnlIR;
    m_lblIR =
        boldLabel("lblIR", {8, 4, 305, 16}, QStringLiteral("K-SERLNK-LX CUSTOM:8341/VNK-ID:8341-0100"), p);
    m_tswIR = control<ToggleSwitch>("tswIR", {8, 39, 93, 18}, p);
    m_tswIR->setSwitchSize({35, 16});
    m_tswIR->setStateCaptions(QStringLiteral("VNK-ID"), QStringLiteral("VNK-STD"));
    m_lblMK = control<QLabel>("lblMK", {123, 20, 108, 16}, p);
    m_lblMK->setText(QStringLiteral("MK:LLHH - ID:LLHH"));
    m_edtMK = control<QLineEdit>("edtMK", {123, 36, 40, 24}, p);
    m_edtMK->setText(QStringLiteral("8341"));
    m_edtID = control<QLineEdit>("edtID", {183, 36, 40, 24}, p);
    m_edtID->setText(QStringLiteral("0100"));
    // The edits take the panel's colour.
    for (QLineEdit* e : {m_edtMK, m_edtID}) {
        e->setStyleSheet(QStringLiteral("background-color: #3b4048;"));
        // Sent inside "CUSTOM:" or "MKID:": what cannot go out as one command is refused as typed.
        new LineTextGuard(e);
    }
    m_btnIRSet = speedButton("btnIRSet", {242, 36, 49, 25}, QStringLiteral("Set"), p);
    setBlue(m_btnIRSet);
    m_btnCloseIR = control<QPushButton>("btnCloseIR", {338, 36, 57, 25}, p);
    m_btnCloseIR->setText(QStringLiteral("Close"));
    m_btnCloseIR->setAutoDefault(false);
    fitRow({m_lblIR});
    fitRow({m_tswIR});
    // The legend is sized for its longer text.
    m_lblMK->setText(LegendMakerId.toString());
    fitRow({m_lblMK});

    connect(m_tswIR, &QAbstractButton::toggled, this, &TfrmSetup::tswIRClick);
    connect(m_btnIRSet, &QToolButton::clicked, this, &TfrmSetup::btnIRSetClick);
    connect(m_btnCloseIR, &QPushButton::clicked, this, &TfrmSetup::btnCloseClick);
}

void TfrmSetup::buildRadioBlock()
{
    m_pnlRF = block("pnlRF", radioBlockDesignHeight, this);
    QWidget* p = m_pnlRF;
    m_lblMyDevID =
        boldLabel("lblMyDevID", {8, 4, 233, 16}, QStringLiteral("K-SERLNK-QVRA DevID: XXXX-XXXX"), p);
    m_btnPairing = speedButton("btnPairing", {8, 32, 65, 25}, QStringLiteral("Pairing"), p);
    setBlue(m_btnPairing);
    m_cmbRFch = control<QComboBox>("cmbRFch", {135, 33, 55, 24}, p);
    m_cmbRFch->addItem(QStringLiteral("15ch"));
    m_cmbRFch->setCurrentIndex(0);
    m_btnRFch = speedButton("btnRFch", {196, 32, 90, 25}, QStringLiteral("RFch Change"), p);
    setBlue(m_btnRFch);
    m_btnCloseRF = control<QPushButton>("btnCloseRF", {338, 70, 57, 23}, p);
    m_btnCloseRF->setText(QStringLiteral("Close"));
    m_btnCloseRF->setAutoDefault(false);
    m_btnPID = speedButton("btnPID", {8, 71, 41, 24}, QStringLiteral("PID"), p);
    m_edtPID = control<QLineEdit>("edtPID", {55, 71, 69, 24}, p);
    m_edtPID->setText(QStringLiteral("8341-0100"));
    new LineTextGuard(m_edtPID);
    m_ckRFack = control<QCheckBox>("ckRFack", {140, 75, 45, 17}, p);
    m_ckRFack->setText(QStringLiteral("Ack"));
    m_ckRFchk = control<QCheckBox>("ckRFchk", {192, 75, 45, 17}, p);
    m_ckRFchk->setText(QStringLiteral("Chk"));
    m_ckRFdsp = control<QCheckBox>("ckRFdsp", {245, 75, 41, 17}, p);
    m_ckRFdsp->setText(QStringLiteral("Dsp"));
    // Room for the longest identity it can show.
    const QString designId = m_lblMyDevID->text();
    m_lblMyDevID->setText(MyDevIdText(Model::QVRC, QStringLiteral("XXXX-XXXX")));
    fitRow({m_lblMyDevID});
    m_lblMyDevID->setText(designId);
    fitRow({m_btnPairing, m_cmbRFch, m_btnRFch});
    fitRow({m_btnPID, m_edtPID, m_ckRFack, m_ckRFchk, m_ckRFdsp});

    connect(m_btnPairing, &QToolButton::clicked, this, &TfrmSetup::StartPairing);
    connect(m_btnRFch, &QToolButton::clicked, this, &TfrmSetup::ChangeRemoteChannel);
    connect(m_btnCloseRF, &QPushButton::clicked, this, &TfrmSetup::btnCloseClick);
    connect(m_btnPID, &QToolButton::clicked, this, &TfrmSetup::btnPIDClick);
    // A change of state by the program runs the handler too, as a click would.
    connect(m_ckRFack, &QCheckBox::toggled, this, &TfrmSetup::ckRFackClick);
    connect(m_ckRFchk, &QCheckBox::toggled, this, &TfrmSetup::ckRFchkClick);
    connect(m_ckRFdsp, &QCheckBox::toggled, this, &TfrmSetup::ckRFdspClick);
}

void TfrmSetup::buildGrid()
{
    auto* grid = new RegistryGrid(this);
    m_sGrid = grid;
    // Comments are stored in CP932 lines: a line break or a foreign character is refused as typed.
    new CellTextGuard(grid);
    grid->setObjectName(QStringLiteral("sGrid"));
    grid->setGeometry(0, 0, clientWidth, gridHeight);
    grid->setStyleSheet(QStringLiteral("QTableWidget#sGrid { background-color: #fffbf0; color: #000000; "
                                       "gridline-color: #b8b0a0; selection-background-color: #4f7cac; "
                                       "selection-color: #ffffff; }"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(13);
    grid->setFont(f);
    grid->setColumnCount(RegistryTable::ColumnCount);
    grid->setRowCount(RegistryTable::RowCount);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setMinimumSectionSize(18);
    grid->verticalHeader()->setDefaultSectionSize(18);
    grid->horizontalHeader()->setFixedHeight(18);
    grid->horizontalHeader()->setDefaultSectionSize(40);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->setWordWrap(false);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);

    QStringList headers;
    int widthOfColumns0To3 = 0;
    for (int c = 0; c < RegistryTable::ColComment; ++c) {
        headers << RegistryTable::header(c);
        grid->setColumnWidth(c, RegistryTable::defaultWidth(c));
        widthOfColumns0To3 += grid->columnWidth(c);
    }
    // The row numbers in the grid's font (its fallback for Tahoma may be wider): "128" whole, not
    // cut to "…".
    const int numberWidth = numberColumnWidth(*grid);
    if (numberWidth > grid->columnWidth(RegistryTable::ColNumber)) {
        widthOfColumns0To3 += numberWidth - grid->columnWidth(RegistryTable::ColNumber);
        grid->setColumnWidth(RegistryTable::ColNumber, numberWidth);
    }
    headers << RegistryTable::header(RegistryTable::ColComment);
    grid->setHorizontalHeaderLabels(headers);
    grid->setColumnWidth(RegistryTable::ColComment,
                         RegistryTable::commentWidth(grid->width(), widthOfColumns0To3));

    const QBrush fixedBackground(QColor(0xd8, 0xd4, 0xcc));
    for (int r = 1; r <= RegistryTable::RowCount; ++r) {
        for (int c = 0; c < RegistryTable::ColumnCount; ++c) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            if (c == RegistryTable::ColNumber) {
                // The fixed column: never selected, never edited.
                item->setText(RegistryTable::rowLabel(r));
                item->setFlags(Qt::NoItemFlags);
                item->setBackground(fixedBackground);
                item->setForeground(QBrush(Qt::black));
            } else if (c == RegistryTable::ColComment) {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
            } else {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            }
            grid->setItem(r - 1, c, item);
        }
    }
    sGridSelectCell(RegistryTable::ColCondition);

    grid->mouseDown = [this](Qt::MouseButton button) { sGridMouseDown(button); };
    connect(grid, &QTableWidget::currentCellChanged, this,
            [this](int, int column, int, int) { sGridSelectCell(column); });
}

// ---- show and close ------------------------------------------------------------------------------

void TfrmSetup::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmSetup::FormShow()
{
    opened = true;
    m_registryPath.reset();
    m_listed.reset();
    m_stored = {};
    if (QWidget* main = parentWidget()) {
        const QRect m = main->frameGeometry();
        move(m.left() + (m.width() - frameGeometry().width()) / 2,
             m.top() + (m.height() - frameGeometry().height()) / 2);
    }
    AppContext& ctx = m_deps.context;
    // Blocks and size first, so the window never shows at its design size while it waits.
    switch (ctx.DeviceModel) {
    case Model::LX:
        m_pnlIR->show();
        m_pnlRF->hide();
        m_sGrid->hide();
        break;
    case Model::QVRA:
    case Model::QVRB:
        m_pnlIR->hide();
        m_pnlRF->show();
        m_sGrid->show();
        // Rows of an earlier opening (maybe of another receiver) never show in this one.
        showRegistry(RegistryTable{});
        // Outside extended mode only the upper row of the radio block shows.
        setRadioBlockHeight(ctx.ExtendedMode == Extended::On
                                ? m_btnPID->y() + m_btnPID->height() + 8
                                : m_btnPairing->y() + m_btnPairing->height() + 8);
        break;
    case Model::QVRC:
        m_pnlIR->hide();
        m_pnlRF->hide();
        m_sGrid->show();
        break;
    case Model::None:
        break;
    }
    stackBlocks();

    // The exchanges with the receiver run once the window's own loop is up: a close during the
    // waits below then ends that loop like any other close.
    const int show = ++m_shows;
    QTimer::singleShot(0, this, [this, show] {
        if (show == m_shows && opened && isVisible())
            talkOnShow();
    });
}

void TfrmSetup::talkOnShow()
{
    // The receiver's loader answered the opening: nothing to talk to.
    if (m_deps.link.state().inLoader) {
        m_closeForLoader = true;
        closeForLoader();
        return;
    }
    const Model model = m_deps.context.DeviceModel;
    if (model == Model::QVRC || model == Model::None) {
        m_opening.release();
        // Loaded as for the other radio variants, so the comments survive the save on close.
        if (model == Model::QVRC)
            LoadRegistryFile();
        return;
    }
    // The opening's exchange goes on here; a window shown without one takes its own. A close
    // meanwhile sends its command in this same exchange and ends it.
    if (!m_opening)
        m_opening = beginAction();
    if (!m_opening)
        return;
    switch (model) {
    case Model::LX:
        m_opening.send(Cmd::VersionF, Answer::VersionLine);
        m_opening.waitAck(m_deps.context.timing.setupAnswerMs);
        // Closed while waiting: the close has already ended setup mode.
        if (!opened)
            return;
        if (m_lblIR->text().contains(QLatin1String("CUSTOM:"))) {
            m_tswIR->setChecked(false);
            m_edtID->hide();
        }
        m_opening.send(Cmd::SetupIrset);
        m_opening.release();
        m_btnCloseIR->setFocus();
        break;
    case Model::QVRA:
    case Model::QVRB:
        m_opening.send(Cmd::SetupRfrem);
        m_opening.send(Cmd::DevQuery);
        m_opening.release();
        // Row 1 selected at the top; the listing that follows fills the rows without moving it.
        m_sGrid->setCurrentCell(0, RegistryTable::ColCondition);
        m_sGrid->scrollToTop();
        // The comments are read once the receiver's own ID is known, here or when a late "DID:" comes.
        if (hasOwnDeviceId())
            LoadRegistryFile();
        m_btnCloseRF->setFocus();
        break;
    default:
        break;
    }
}

void TfrmSetup::stackBlocks()
{
    // The visible blocks stacked from the top without gaps; the client area ends with the last.
    int y = 0;
    for (QWidget* w :
         {static_cast<QWidget*>(m_pnlIR), static_cast<QWidget*>(m_pnlRF), static_cast<QWidget*>(m_sGrid)}) {
        if (w->isHidden())
            continue;
        w->move(0, y);
        y += w->height();
    }
    // With no block shown (an unknown model) the window keeps its size.
    if (y > 0)
        setFixedSize(clientWidth, y);
}

void TfrmSetup::setRadioBlockHeight(int height)
{
    m_pnlRF->setFixedHeight(height);
    // The lower row belongs to extended mode; Close stays anchored to the bottom right.
    const bool lowerRow = height >= m_btnPID->y() + m_btnPID->height();
    for (QWidget* w :
         {static_cast<QWidget*>(m_btnPID), static_cast<QWidget*>(m_edtPID), static_cast<QWidget*>(m_ckRFack),
          static_cast<QWidget*>(m_ckRFchk), static_cast<QWidget*>(m_ckRFdsp)})
        w->setVisible(lowerRow);
    const int bottomMargin = radioBlockDesignHeight - (70 + 23);
    m_btnCloseRF->move(m_btnCloseRF->x(), height - bottomMargin - m_btnCloseRF->height());
}

void TfrmSetup::done(int result)
{
    // Another window's exchange runs (a transfer with this window open beside it): the close would
    // have to talk in the middle of it, so it waits for its end.
    if (opened && !m_closingIn && !m_opening && refusedWhileBusy())
        return;
    if (opened)
        FormClose();
    QDialog::done(result);
}

void TfrmSetup::closeWithin(Exchange& exchange)
{
    m_closingIn = &exchange;
    close();
    m_closingIn = nullptr;
}

void TfrmSetup::FormClose()
{
    SaveRegistryFile();
    opened = false;
    if (m_deps.link.state().inLoader) {
        // A boot loader knows no setup mode: nothing to leave, and nothing it would understand.
        m_opening.release();
        return;
    }
    const AppContext& ctx = m_deps.context;
    const QByteArray command =
        ctx.ExtendedMode == Extended::On && ctx.DeviceModel != Model::LX ? Cmd::SetupKcset : Cmd::SetupExit;
    if (m_closingIn) {
        m_closingIn->send(command);
    } else if (m_opening) {
        // Closed during the window's first talk: its exchange ends with the close.
        m_opening.send(command);
        m_opening.release();
    } else {
        sendAlone(command);
    }
}

void TfrmSetup::btnCloseClick()
{
    close();
}

void TfrmSetup::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Only the bare surface of the window closes it, not its blocks or controls.
    if (!childAt(event->position().toPoint())) {
        btnCloseClick();
        return;
    }
    QDialog::mouseDoubleClickEvent(event);
}

Exchange TfrmSetup::beginAction()
{
    // The setup commands are the application's: refused while the receiver is in its loader too.
    constexpr auto application = ExchangeGuard::Talk::Application;
    Exchange exchange = m_deps.context.exchange.begin(QStringLiteral("リモコン設定"), application);
    if (!exchange)
        m_deps.msg.ask(QStringLiteral("確認"), m_deps.context.exchange.refusal(application), 1);
    return exchange;
}

bool TfrmSetup::sendAlone(const QByteArray& command)
{
    Exchange exchange = beginAction();
    if (!exchange)
        return false;
    exchange.send(command);
    return true;
}

// ---- infrared block ------------------------------------------------------------------------------

void TfrmSetup::tswIRClick()
{
    if (m_tswIR->isChecked()) {
        m_lblMK->setText(LegendMakerId.toString());
        m_edtID->show();
    } else {
        m_lblMK->setText(LegendCustom.toString());
        m_edtID->hide();
    }
}

void TfrmSetup::btnIRSetClick()
{
    // What the user typed is sent as it is; the receiver's answer shows what it took.
    sendAlone(m_tswIR->isChecked() ? Cmd::Mkid(m_edtMK->text(), m_edtID->text())
                                   : Cmd::Custom(m_edtMK->text()));
}

// ---- identity --------------------------------------------------------------------------------------

void TfrmSetup::ShowIdentity(const IdentityReply& reply)
{
    switch (reply.kind) {
    case IdentityReply::Kind::Custom:
        m_lblIR->setText(reply.irLabel);
        m_tswIR->setChecked(false);
        m_edtMK->setText(reply.maker);
        break;
    case IdentityReply::Kind::Mkid:
        m_lblIR->setText(reply.irLabel);
        m_tswIR->setChecked(true);
        m_edtMK->setText(reply.maker);
        m_edtID->setText(reply.id);
        break;
    case IdentityReply::Kind::Radio: {
        if (reply.channels) {
            m_cmbRFch->clear();
            m_cmbRFch->addItems(*reply.channels);
            m_cmbRFch->setCurrentIndex(m_cmbRFch->findText(reply.channelItem, Qt::MatchExactly));
        }
        const auto setQuietly = [](QCheckBox* box, bool& quietMark, bool checked) {
            quietMark = true;
            box->setChecked(checked);
            quietMark = false;
        };
        setQuietly(m_ckRFack, ckRFackQuiet, reply.ack);
        setQuietly(m_ckRFchk, ckRFchkQuiet, reply.chk);
        setQuietly(m_ckRFdsp, ckRFdspQuiet, reply.dsp);
        if (reply.pid)
            m_edtPID->setText(*reply.pid);
        if (reply.did) {
            m_lblMyDevID->setText(MyDevIdText(m_deps.context.DeviceModel, *reply.did));
            const Model model = m_deps.context.DeviceModel;
            if (opened && (model == Model::QVRA || model == Model::QVRB) && !m_registryPath &&
                hasOwnDeviceId())
                LoadRegistryFile();
        }
        break;
    }
    case IdentityReply::Kind::Unknown:
        break;
    }
}

// ---- radio block -----------------------------------------------------------------------------------

void TfrmSetup::btnPIDClick()
{
    sendAlone(Cmd::RFpid(m_edtPID->text()));
}

void TfrmSetup::optionClick(QCheckBox* box, bool& quietMark, QByteArray (*command)(bool))
{
    if (quietMark) {
        quietMark = false;
        return;
    }
    // Refused: the box shows again what the receiver has.
    if (!sendAlone(command(box->isChecked()))) {
        quietMark = true;
        box->setChecked(!box->isChecked());
        quietMark = false;
    }
}

void TfrmSetup::ckRFackClick()
{
    optionClick(m_ckRFack, ckRFackQuiet, &Cmd::RFack);
}

void TfrmSetup::ckRFchkClick()
{
    optionClick(m_ckRFchk, ckRFchkQuiet, &Cmd::RFchk);
}

void TfrmSetup::ckRFdspClick()
{
    optionClick(m_ckRFdsp, ckRFdspQuiet, &Cmd::RFdsp);
}

bool TfrmSetup::refusedWhileBusy()
{
    const ExchangeGuard& guard = m_deps.context.exchange;
    if (!guard.busy())
        return false;
    m_deps.msg.ask(QStringLiteral("確認"), guard.refusal(), 1);
    return true;
}

void TfrmSetup::waitForRemote(const QString& caption, const QString& text)
{
    TfrmMsg* msg = &m_deps.msg;
    const QMetaObject::Connection stop =
        connect(&m_deps.context.exchange, &ExchangeGuard::stopRequest, msg, [msg] {
            if (msg->isVisible())
                msg->reject();
        });
    // So does the receiver's restart into its loader: no remote can be paired there.
    const QMetaObject::Connection loader =
        connect(&m_deps.link, &SerialLink::loaderStateChanged, msg, [msg](bool inLoader) {
            if (inLoader && msg->isVisible())
                msg->reject();
        });
    if (!m_deps.context.exchange.stopRequested() && !m_deps.context.exchange.loaderRestarted())
        msg->ask(caption, text, 2);
    disconnect(stop);
    disconnect(loader);
}

void TfrmSetup::StartPairing()
{
    Exchange exchange = beginAction();
    if (!exchange)
        return;
    exchange.send(Cmd::SetupRfdev);
    // New remotes arrive as "Dev:" records while the dialog waits for the user.
    waitForRemote(PairingCaption.toString(), PairingText.toString());
    // Also after a stop request: the receiver must not stay ready to pair any remote.
    exchange.send(Cmd::SetupRfrem);
}

void TfrmSetup::ChangeRemoteChannel()
{
    Exchange exchange = beginAction();
    if (!exchange)
        return;
    exchange.send(Cmd::SetupRfrch);
    exchange.send(Cmd::RFch(ChannelFromChooser(m_cmbRFch->currentText())));
    waitForRemote(ChannelChangeCaption.toString(), ChannelChangeText.toString());
    exchange.send(Cmd::SetupRfrem);
}

// ---- registry grid ---------------------------------------------------------------------------------

void TfrmSetup::sGridSelectCell(int column)
{
    if (column == RegistryTable::ColComment) {
        m_sGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
        m_sGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
    } else {
        m_sGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_sGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    }
    // The new behaviour applies to the cell just selected, too.
    if (QTableWidgetItem* current = m_sGrid->currentItem()) {
        const QModelIndex index = m_sGrid->model()->index(current->row(), column);
        const auto rows =
            column == RegistryTable::ColComment ? QItemSelectionModel::NoUpdate : QItemSelectionModel::Rows;
        m_sGrid->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | rows);
    }
}

int TfrmSetup::selectedRow() const
{
    const int r = m_sGrid->currentRow();
    return r >= 0 ? r + 1 : 0;
}

void TfrmSetup::sGridMouseDown(Qt::MouseButton button)
{
    if (button != Qt::RightButton)
        return;
    const int row = selectedRow();
    if (row == 0 || m_sGrid->currentColumn() == RegistryTable::ColComment)
        return;
    if (m_sGrid->item(row - 1, RegistryTable::ColDeviceId)->text().isEmpty()) {
        StartPairing();
        return;
    }

    // The panel opens at the bottom right corner of the selected cell.
    TfrmPopupMenu* panel = m_deps.panel.get();
    const QRect cell = m_sGrid->visualItemRect(m_sGrid->currentItem());
    panel->move(m_sGrid->viewport()->mapToGlobal(cell.bottomRight() + QPoint(1, 1)));
    const bool paused = m_sGrid->item(row - 1, RegistryTable::ColCondition)->text() == ConditionPaused;
    (paused ? panel->rbResume : panel->rbPause)->setChecked(true);
    if (!panel->run(TfrmPopupMenu::ModeDevice))
        return;
    if (panel->rbPause->isChecked())
        PauseRemote();
    else if (panel->rbResume->isChecked())
        ResumeRemote();
    else if (panel->rbDelete->isChecked())
        DeleteRemote();
}

void TfrmSetup::confirmAndSend(const std::optional<RegistryRequest>& request)
{
    if (!request)
        return;
    // The grid changes only when the receiver reports the entry again.
    if (m_deps.msg.ask(request->caption, request->text, 3) == QDialog::Accepted)
        sendAlone(request->command);
}

void TfrmSetup::PauseRemote()
{
    confirmAndSend(PauseRequest(registry(), selectedRow()));
}

void TfrmSetup::ResumeRemote()
{
    confirmAndSend(ResumeRequest(registry(), selectedRow()));
}

void TfrmSetup::DeleteRemote()
{
    confirmAndSend(DeleteRequest(registry(), selectedRow()));
}

void TfrmSetup::HandleRegistryReply(const QByteArray& text)
{
    const RegistryReplyAction action = ClassifyRegistryReply(text, m_deps.context.ExtendedMode);
    switch (action.kind) {
    case RegistryReplyAction::Kind::Already:
        break;
    case RegistryReplyAction::Kind::PairedRemote: {
        const int column = std::max(m_sGrid->currentColumn(), int(RegistryTable::ColCondition));
        if (const int row = registry().findDeviceId(action.deviceId))
            m_sGrid->setCurrentCell(row - 1, column);
        break;
    }
    case RegistryReplyAction::Kind::Record: {
        const RegistryRecord& record = action.record;
        m_listed.set(record.row - 1);
        if (action.select)
            m_sGrid->setCurrentCell(record.row - 1, RegistryTable::ColDeviceId);
        // The grid mirrors the table: the record goes through the table's rules, then back.
        RegistryTable table = registry();
        table.apply(record);
        setRegistryRow(record.row, table.row(record.row));
        break;
    }
    case RegistryReplyAction::Kind::Ignore:
        return;
    }
    if (!action.sound.isEmpty())
        m_deps.sounds.play(action.sound);
    if (action.toMonitor)
        if (m_deps.appendMonitor)
            m_deps.appendMonitor(Codec::fromLocal(text));
}

RegistryTable TfrmSetup::registry() const
{
    RegistryTable table;
    for (int r = 1; r <= RegistryTable::RowCount; ++r) {
        for (int c = RegistryTable::ColCondition; c < RegistryTable::ColumnCount; ++c)
            table.setCell(r, c, m_sGrid->item(r - 1, c)->text());
    }
    return table;
}

void TfrmSetup::showRegistry(const RegistryTable& table)
{
    for (int r = 1; r <= RegistryTable::RowCount; ++r)
        setRegistryRow(r, table.row(r));
}

void TfrmSetup::setRegistryRow(int row, const RegistryRow& cells)
{
    setCellText(row, RegistryTable::ColCondition, cells.condition);
    setCellText(row, RegistryTable::ColDeviceId, cells.deviceId);
    setCellText(row, RegistryTable::ColChannel, cells.channel);
    setCellText(row, RegistryTable::ColComment, cells.comment);
}

void TfrmSetup::setCellText(int row, int column, const QString& text)
{
    if (QTableWidgetItem* item = m_sGrid->item(row - 1, column))
        item->setText(text);
}

// ---- registry file ---------------------------------------------------------------------------------

std::optional<QString> TfrmSetup::RegistryFileName() const
{
    return RegistryFile::RegistryFileName(m_deps.context.baseDir, m_deps.context.DeviceModel,
                                          m_lblMyDevID->text());
}

void TfrmSetup::LoadRegistryFile()
{
    RegistryFile::Stored file;
    const auto path = RegistryFileName();
    // The comments are saved back under this name only, whatever the label shows by then.
    m_registryPath = path;
    RegistryFile::ReadResult result;
    if (path)
        result = RegistryFile::read(*path, file);
    // The file holds comments only: what the receiver has already reported stays, and so does a
    // comment the user typed before the receiver's ID (and so its file) was known.
    RegistryTable table = registry();
    const RegistryFile::ListedRows typed = RegistryFile::changedComments(table, m_stored);
    for (int r = 1; r <= RegistryTable::RowCount; ++r) {
        const bool listedEmpty = m_listed[r - 1] && table.row(r).condition.isEmpty();
        if (!typed[r - 1] && !listedEmpty)
            table.setCell(r, RegistryTable::ColComment, file.comments.row(r).comment);
    }
    m_stored = file;
    showRegistry(table);
    if (path && result.failed()) {
        // Comments that could not be read are not to be replaced by the grid on close.
        m_unreadableRegistry = *path;
        warnFileError(this, m_deps.context, RegistryFile::openErrorText(*path, result));
    } else if (path && *path == m_unreadableRegistry) {
        m_unreadableRegistry.clear();
    }
}

bool TfrmSetup::hasOwnDeviceId() const
{
    const auto id = RegistryFile::DeviceIdFromLabel(m_lblMyDevID->text());
    return id && *id != QLatin1String("XXXX-XXXX");
}

void TfrmSetup::ResetDeviceId()
{
    m_lblMyDevID->setText(MyDevIdText(m_deps.context.DeviceModel, QStringLiteral("XXXX-XXXX")));
}

void TfrmSetup::SaveRegistryFile()
{
    static_cast<RegistryGrid*>(m_sGrid)->commitOpenEditor();
    RegistryTable table = registry();
    const bool typed = RegistryFile::changedComments(table, m_stored).any();
    const auto path = m_registryPath;
    if (!path) {
        const Model model = m_deps.context.DeviceModel;
        if (typed && (model == Model::QVRA || model == Model::QVRB))
            warnUnsavedComments();
        return;
    }
    // Neither a row listed nor a comment changed: nothing to save (the file stays as it is). A
    // file that could not be read is never saved over; what was typed is then said to be lost.
    if (!m_listed.any() && !typed)
        return;
    if (*path == m_unreadableRegistry) {
        if (typed)
            warnFileError(this, m_deps.context,
                          RegistryFile::saveErrorText(
                              *path, QStringLiteral("the file could not be read: it is kept "
                                                    "as it is, the comments typed are not saved")));
        return;
    }
    QString reason;
    const bool saved = RegistryFile::write(*path, table, m_listed, m_stored, &reason);
    // Listed rows without a condition lose their comment in the grid as in the file.
    showRegistry(table);
    if (!saved)
        warnFileError(this, m_deps.context, RegistryFile::saveErrorText(*path, reason));
}

void TfrmSetup::warnUnsavedComments()
{
    warnFileError(this, m_deps.context,
                  QStringLiteral("受信機の DevID が届いていないため、入力したコメントを保存できません。\n"
                                 "(the receiver has not reported its device ID, which names the file "
                                 "its comments are kept in: the comments typed are not saved)"));
}
