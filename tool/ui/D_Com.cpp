// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "ui/D_Com.h"

#include "link/AppContext.h"
#include "link/PortCatalog.h"
#include "link/Rfc2217.h"
#include "link/SerialLink.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {
// The items are suggestions: the box is editable, so a stored or typed value outside the list is
// shown and read back through currentText(), and NoInsert keeps it from joining the list. The size
// policy holds the width to the minimum length instead of the longest item.
QComboBox* combo(const char* name, const QStringList& items, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(true);
    box->addItems(items);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMinimumContentsLength(6);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return box;
}

QLabel* label(const QString& text, QWidget* parent)
{
    return new QLabel(text, parent);
}

// Surrounding blanks are ignored, so " 9600 " gives 9600; an empty field, "9600bps" or a number
// too large for int gives nullopt.
std::optional<int> wholeNumber(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}
} // namespace

// Only lays out the fields. Their values come from FormShow() at each opening, so the dialog can
// be built once and shown many times.
TfrmCom::TfrmCom(AppContext& context, SerialLink& link, QWidget* parent)
    : QDialog(parent), m_context(context), m_link(link)
{
    setObjectName(QStringLiteral("frmCom"));
    setWindowTitle(QStringLiteral("通信パラメータの設定"));
    setModal(true);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(12);
    setFont(f);

    // These texts are also the stored values: checkedFields() puts the chosen text itself into
    // SendDlmt and RecvDlmt, so rewording an item changes what the settings hold.
    const QStringList delimiters = {QStringLiteral("無し"), QStringLiteral("ETX"), QStringLiteral("CR"),
                                    QStringLiteral("LF"), QStringLiteral("CRLF")};
    auto* gbCompara = new QGroupBox(QStringLiteral("通信パラメータ"), this);
    gbCompara->setObjectName(QStringLiteral("gbCompara"));
    m_cmbPort = combo("cmbPort", {}, gbCompara);
    // Items read "path — description (maker, S/N, VID:PID)"; the field holds the path alone, and
    // what is typed stays as typed (no completion into a description).
    m_cmbPort->setCompleter(nullptr);
    m_cmbPort->setMinimumContentsLength(14);
    // When the index changes, the combo box writes the item's long label into the field, and this
    // puts the path from the item's data in its place. Index -1, meaning no item, leaves the field
    // alone.
    connect(m_cmbPort, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QString path = m_cmbPort->itemData(index).toString();
        if (index >= 0 && !path.isEmpty())
            m_cmbPort->setEditText(path);
    });
    m_cmbSpeed = combo("cmbSpeed", {"2400", "4800", "9600", "19200", "38400", "57600", "115200"}, gbCompara);
    m_cmbParity = combo("cmbParity", {"NONE", "ODD", "EVEN"}, gbCompara);
    m_cmbStopBits = combo("cmbStopBits", {"1", "2"}, gbCompara);
    m_ckRTS = new QCheckBox(QStringLiteral("RTS Control"), gbCompara);
    m_ckRTS->setObjectName(QStringLiteral("ckRTS"));
    auto* compara = new QGridLayout(gbCompara);
    compara->addWidget(label(QStringLiteral("接続ポート"), gbCompara), 0, 0);
    compara->addWidget(m_cmbPort, 0, 1);
    compara->addWidget(label(QStringLiteral("通信速度"), gbCompara), 1, 0);
    compara->addWidget(m_cmbSpeed, 1, 1);
    compara->addWidget(label(QStringLiteral("パリティ"), gbCompara), 2, 0);
    compara->addWidget(m_cmbParity, 2, 1);
    compara->addWidget(label(QStringLiteral("ストップビット"), gbCompara), 3, 0);
    compara->addWidget(m_cmbStopBits, 3, 1);
    compara->addWidget(m_ckRTS, 4, 1);

    auto* gbSend = new QGroupBox(QStringLiteral("送信条件"), this);
    gbSend->setObjectName(QStringLiteral("gbSend"));
    m_cmbSendHead = combo("cmbSendHead", {QStringLiteral("無し"), QStringLiteral("STX")}, gbSend);
    m_cmbSendDlmt = combo("cmbSendDlmt", delimiters, gbSend);
    auto* send = new QGridLayout(gbSend);
    send->addWidget(label(QStringLiteral("ヘッダー"), gbSend), 0, 0);
    send->addWidget(m_cmbSendHead, 0, 1);
    send->addWidget(label(QStringLiteral("デリミタ"), gbSend), 1, 0);
    send->addWidget(m_cmbSendDlmt, 1, 1);

    auto* gbRecv = new QGroupBox(QStringLiteral("受信条件"), this);
    gbRecv->setObjectName(QStringLiteral("gbRecv"));
    m_cmbRecvDlmt = combo("cmbRecvDlmt", delimiters, gbRecv);
    m_edtRecvTout = new QLineEdit(gbRecv);
    m_edtRecvTout->setObjectName(QStringLiteral("edtRecvTout"));
    auto* toutRow = new QHBoxLayout;
    toutRow->addWidget(m_edtRecvTout);
    toutRow->addWidget(label(QStringLiteral("mS"), gbRecv));
    auto* recv = new QGridLayout(gbRecv);
    recv->addWidget(label(QStringLiteral("デリミタ"), gbRecv), 0, 0);
    recv->addWidget(m_cmbRecvDlmt, 0, 1);
    recv->addWidget(label(QStringLiteral("タイムアウト"), gbRecv), 1, 0);
    recv->addLayout(toutRow, 1, 1);

    auto* btnOk = new QPushButton(QStringLiteral("設定"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    auto* btnCancel = new QPushButton(QStringLiteral("キャンセル"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnOk, &QPushButton::clicked, this, &TfrmCom::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmCom::btnCancelClick);

    m_lblSearching = new QLabel(QStringLiteral("ポート検索中…"), this);
    m_lblSearching->setObjectName(QStringLiteral("lblSearching"));
    m_lblSearching->hide();

    auto* right = new QVBoxLayout;
    right->addWidget(gbSend);
    right->addWidget(gbRecv);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_lblSearching);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    right->addLayout(buttons);
    auto* top = new QHBoxLayout(this);
    top->addWidget(gbCompara);
    top->addLayout(right);
    resize(381, 188);
}

void TfrmCom::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can get further show events while open, for instance when restored after being
    // minimized. Without this check they would overwrite the user's edits and start another
    // search.
    if (m_opened)
        return;
    m_opened = true;
    if (parentWidget()) {
        const QRect main = parentWidget()->frameGeometry();
        // Centres on the main window: with its centre at (600, 400) and a dialog of 381 x 188, the
        // halves are 190 and 94 and the corner lands at (410, 306).
        move(main.center() - QPoint(width() / 2, height() / 2));
    }
    // The search waits for the receiver: let the dialog paint first.
    QTimer::singleShot(0, this, &TfrmCom::FormShow);
}

void TfrmCom::FormShow()
{
    // A reference to the live settings, not a copy: the comparison after the search depends on
    // seeing here what DetectPort() changed.
    const RS232C& s = m_context.CommSettings;
    m_cmbPort->setEditText(s.PortName);
    m_cmbSpeed->setEditText(QString::number(s.BaudRate));
    m_cmbParity->setEditText(s.Parity);
    m_cmbStopBits->setEditText(QString::number(s.StopBits));
    m_cmbSendHead->setEditText(s.SendHead);
    m_cmbSendDlmt->setEditText(s.SendDlmt);
    m_cmbRecvDlmt->setEditText(s.RecvDlmt);
    m_edtRecvTout->setText(QString::number(s.RecvTout));
    m_ckRTS->setChecked(s.IsRTS);
    if (listPorts) {
        clearPorts();
        QList<PortInfo> ports = listPorts();
        // A port the system does not list (a pseudo-terminal, a symlink) stays offered as typed.
        if (!s.PortName.isEmpty() &&
            std::none_of(ports.begin(), ports.end(), [&](const PortInfo& p) { return p.path == s.PortName; }))
            ports.prepend(PortInfo{s.PortName});
        for (const PortInfo& p : ports)
            addPort(p);
        m_cmbPort->setEditText(s.PortName);
    }
    if (DetectPort) {
        // Set before the search and cleared after it, because button clicks are handled while
        // DetectPort() is still running. btnOkClick() and done() read this flag to put their work
        // off until the search has returned.
        m_searching = true;
        m_lblSearching->show();
        // A real copy, taken before the search, to tell afterwards whether the line parameters
        // moved.
        const RS232C before = s;
        DetectPort();
        m_lblSearching->hide();
        m_searching = false;
        // Found at other line parameters: the fields show what the receiver answered at, so OK
        // does not put back what it no longer runs at.
        if (s.BaudRate != before.BaudRate || s.Parity != before.Parity || s.StopBits != before.StopBits) {
            m_cmbSpeed->setEditText(QString::number(s.BaudRate));
            m_cmbParity->setEditText(s.Parity);
            m_cmbStopBits->setEditText(QString::number(s.StopBits));
        }
    }
    m_link.ClosePort();
    if (m_pendingResult) {
        // OK or Cancel came during the search: the user's choice is taken after the search
        // put its own copy back, so nothing stale is restored over it.
        const int result = *m_pendingResult;
        // The result is copied out first because reset() empties it. Clearing it also keeps this
        // choice from being applied again at the next opening.
        m_pendingResult.reset();
        if (result == QDialog::Accepted && m_pendingSettings)
            take(*m_pendingSettings);
        m_pendingSettings.reset();
        // m_searching is false by now, so this call really closes the dialog, where the one made
        // during the search only left its result.
        done(result);
    }
}

void TfrmCom::clearPorts()
{
    // Without the blocker, emptying the list would run the currentIndexChanged handler. The text
    // is saved and put back because clear() empties the field too.
    const QSignalBlocker quiet(m_cmbPort);
    const QString text = m_cmbPort->currentText();
    m_cmbPort->clear();
    m_cmbPort->setEditText(text);
}

void TfrmCom::addPort(const PortInfo& port)
{
    // Adding the first item to an empty combo box makes it current and puts its label in the
    // field, so the text is restored below and the path handler is kept quiet meanwhile.
    const QSignalBlocker quiet(m_cmbPort);
    const QString text = m_cmbPort->currentText();
    // The path is the key: a port already listed is not added twice, whatever its description.
    if (m_cmbPort->findData(port.path) < 0) {
        m_cmbPort->addItem(port.label(), port.path);
        m_cmbPort->setItemData(m_cmbPort->count() - 1, port.label(), Qt::ToolTipRole);
    }
    m_cmbPort->setEditText(text);
    // The list is as wide as its longest description, whatever the field's width.
    QAbstractItemView* view = m_cmbPort->view();
    // A size hint of 300 with a frame of 1 gives 300 + 2 + 24 = 326 pixels.
    view->setMinimumWidth(view->sizeHintForColumn(0) + 2 * view->frameWidth() + 24);
}

// Returns the fields as a new settings value and stores nothing. On the first mistake it warns,
// moves the focus to the field at fault and returns nullopt, so the dialog stays open for a
// correction.
std::optional<RS232C> TfrmCom::checkedFields()
{
    // Every number is checked before anything is taken, so a mistake changes nothing.
    const auto speed = wholeNumber(m_cmbSpeed->currentText());
    if (!speed) {
        QMessageBox::warning(
            this, QStringLiteral("Warning"),
            QStringLiteral("通信速度: '%1' は整数ではありません。").arg(m_cmbSpeed->currentText()));
        m_cmbSpeed->setFocus();
        return std::nullopt;
    }
    const auto stopBits = wholeNumber(m_cmbStopBits->currentText());
    if (!stopBits) {
        QMessageBox::warning(
            this, QStringLiteral("Warning"),
            QStringLiteral("ストップビット: '%1' は整数ではありません。").arg(m_cmbStopBits->currentText()));
        m_cmbStopBits->setFocus();
        return std::nullopt;
    }
    // A network port's host and port are checked before anything is contacted.
    const QString portName = m_cmbPort->currentText();
    // Other names, such as a device path or a symlink, are taken as typed.
    if (Rfc2217::IsNetworkPortName(portName)) {
        const Rfc2217::ParsedName parsed = Rfc2217::ParsePortName(portName);
        if (!parsed.address) {
            QMessageBox::warning(
                this, QStringLiteral("Warning"),
                QStringLiteral("ポート: '%1' は使えません (%2)。").arg(portName, parsed.problem));
            m_cmbPort->setFocus();
            return std::nullopt;
        }
    }
    // Starting from the current settings keeps the value of any member that has no field here.
    RS232C s = m_context.CommSettings;
    s.PortName = portName;
    s.BaudRate = *speed;
    // The dialog has no field for the data bits; OK sets them to 8 whatever was there before.
    s.ByteSize = 8;
    s.Parity = m_cmbParity->currentText();
    s.StopBits = *stopBits;
    s.SendHead = m_cmbSendHead->currentText();
    s.SendDlmt = m_cmbSendDlmt->currentText();
    s.RecvDlmt = m_cmbRecvDlmt->currentText();
    // Unlike the speed and stop bits, a timeout that is not a whole number brings no warning:
    // "250" gives 250, while an empty field gives 100.
    s.RecvTout = wholeNumber(m_edtRecvTout->text()).value_or(100);
    s.IsRTS = m_ckRTS->isChecked();
    return s;
}

void TfrmCom::btnOkClick()
{
    const std::optional<RS232C> s = checkedFields();
    if (!s)
        return;
    // Storing the fields now would be undone when the search puts its own copy back. They are kept
    // as they stood at the click, and FormShow() takes them once the search is over.
    if (m_searching) {
        m_pendingSettings = s;
        done(QDialog::Accepted);
        return;
    }
    // Stored before accept(), so whoever acts on the closing finds the new settings in the
    // context.
    take(*s);
    accept();
}

void TfrmCom::take(const RS232C& fields)
{
    m_context.CommSettings = fields;
}

void TfrmCom::btnCancelClick()
{
    // reject() ends in done(), so a Cancel during the search is put off in the same way as OK.
    reject();
}

// Every way of closing passes through here. During a search the first choice is remembered, but OK
// replaces an earlier Cancel: Cancel then OK ends as accepted, and OK then Cancel stays accepted.
void TfrmCom::done(int result)
{
    if (m_searching) {
        // Closing waits for the search, which stops at its next step.
        if (!m_pendingResult || result == QDialog::Accepted)
            m_pendingResult = result;
        // This only asks the exchange to stop and returns; the dialog stays visible until
        // FormShow() calls done() again.
        m_context.exchange.requestStop();
        return;
    }
    // Runs before the base class hides the dialog and reports the result, so the state is already
    // reset if the dialog is shown again in answer to that.
    FormClose();
    QDialog::done(result);
}

void TfrmCom::FormClose()
{
    m_link.setReportLink(true);
    // Lets the next showEvent() place the dialog, reload the fields and search anew.
    m_opened = false;
}
