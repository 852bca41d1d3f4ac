// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyCodesPart.h"

#include "keycodes/DeviceParameters.h"
#include "keycodes/KeyCodeFile.h"
#include "keycodes/KeyCodeTransfer.h"
#include "keycodes/KeyGrid.h"
#include "link/AppContext.h"
#include "link/Settings.h"
#include "link/TextRules.h"
#include "ui/CellTextGuard.h"
#include "ui/D_Msg.h"
#include "ui/D_PopupMenu.h"
#include "ui/Sounds.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTableWidget>
#include <QToolButton>

#include <cstdio>

namespace {
// Ties the key grid of the main window to table files, to the transfer with the receiver and to
// the change of the line's parameters. The grid's cells are the table: an action reads them into a
// KeyTable, changes that copy and writes it back whole. Keys and clicks come in through the event
// filter and the cell editor's delegate and follow one edit mark. The constructor plugs this
// object's functions into the transfer and the parameter change, which call back for dialogs,
// selection and cell contents. What a run has loaded or changed is remembered until closing, where
// it decides whether the autosave file is rewritten.
constexpr QChar enterKey(13);

bool isEnter(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

const QStringList tableFilters = {QStringLiteral("カンマ形式ファイル (*.Csv)"),
                                  QStringLiteral("テキストファイル (*.Txt)"),
                                  QStringLiteral("全てのファイル (*.*)")};

// Filter index 1 and the default extension, set before each show.
void prepareTableDialog(QFileDialog& dialog)
{
    dialog.setNameFilters(tableFilters);
    dialog.selectNameFilter(tableFilters.first());
    // A name typed without an extension gets this one: "keys" is saved as "keys.Csv".
    dialog.setDefaultSuffix(QStringLiteral("Csv"));
}

// Names the file a dialog proposes, in its folder.
void proposeFile(QFileDialog& dialog, const QString& path)
{
    const QFileInfo info(path);
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
}

// A panel placed next to a cell must stay reachable near the screen's edges.
QPoint keepOnScreen(QPoint topLeft, QSize size, const QWidget* near)
{
    const QScreen* screen = near->screen();
    if (!screen)
        return topLeft;
    const QRect area = screen->availableGeometry();
    // QRect::right() is the last pixel inside, hence the + 1. With an area from 0 to 1919 and a
    // panel 181 wide, x is at most 1739, so a corner at 1800 moves there. The outer max wins when
    // the panel is larger than the area: its top left corner stays visible.
    return {std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - size.width())),
            std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - size.height()))};
}
} // namespace

// The base class takes the window from deps before m_deps moves it away; from then on only m_deps
// may be used. The transfer and the parameter change are built from m_deps, so it must stay
// declared ahead of them.
KeyCodesPart::KeyCodesPart(Deps deps)
    : QObject(&deps.mainWindow), m_deps(std::move(deps)),
      m_transfer(std::make_unique<KeyCodeTransfer>(m_deps.context, m_deps.link)),
      m_parameterChange(std::make_unique<ParameterChange>(m_deps.context, m_deps.link))
{
    QTableWidget* g = grid();
    m_grid = g;
    m_viewport = g->viewport();
    m_delegate = new KeyGridDelegate(g);
    // Keys typed in an open editor go to the editor and not to the grid's event filter, so they
    // are fed into the same edit mark from here.
    m_delegate->keyPressed = [this](QWidget* editor, QKeyEvent* event) {
        if (!isEnter(event)) {
            sGridKeyPress(event->text().at(0));
            return false;
        }
        // Enter ends the edit; the rules then see the cell's new text.
        m_delegate->commitAndClose(editor);
        sGridKeyPress(enterKey);
        return true;
    };
    g->setItemDelegate(m_delegate);
    // What a code or comment cannot hold on its way to the receiver or into a file is refused as
    // typed; the cells show and take unprintable bytes in their escaped form.
    new CellTextGuard(
        g,
        [](int column) {
            return column == KeyTable::ColCode ? TextRules::Kind::Code : TextRules::Kind::Comment;
        },
        CellTextGuard::Escaped);
    // Both are watched because key presses arrive at the grid itself, mouse presses at its
    // viewport.
    g->installEventFilter(this);
    g->viewport()->installEventFilter(this);
    // Only the cells' text is the table: the marks' colours and notes are not a change of it.
    connect(g->model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                // An empty role list means that anything may have changed, so it counts as a text
                // change. If the marks counted too, markDuplicates() would start its own timer
                // again by setting them.
                if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole) && !roles.contains(Qt::EditRole))
                    return;
                if (!m_loading)
                    m_tableChanged = true;
                // Once for a whole load or paste, after it.
                if (!m_duplicateTimer.isActive())
                    m_duplicateTimer.start();
            });
    m_duplicateTimer.setSingleShot(true);
    // With an interval of 0 the timer fires when control is back in the event loop, after the loop
    // that filled the cells has ended.
    m_duplicateTimer.setInterval(0);
    connect(&m_duplicateTimer, &QTimer::timeout, this, &KeyCodesPart::markDuplicates);
    connect(g, &QTableWidget::currentCellChanged, this,
            [this](int row, int column, int, int) { currentCellChanged(row, column); });
    setupTransfer();
    setupParameterChange();
}

// Defined here, where KeyCodeTransfer and ParameterChange are complete types, which unique_ptr
// needs to delete them.
KeyCodesPart::~KeyCodesPart() = default;

void KeyCodesPart::showFileName(const QString& path)
{
    if (m_deps.showFileName)
        m_deps.showFileName(path);
}

void KeyCodesPart::clearMonitor()
{
    if (m_deps.clearMonitor)
        m_deps.clearMonitor();
}

QTableWidget* KeyCodesPart::grid() const
{
    return &m_deps.grid;
}

void KeyCodesPart::SetupGrid(QTableWidget* grid)
{
    KeyGrid::setup(grid);
}

// ---- grid editing --------------------------------------------------------------------------------

void KeyCodesPart::ClearKeyTable()
{
    KeyGrid::write(grid(), KeyTable{});
}

void KeyCodesPart::currentCellChanged(int row, int column)
{
    // The row is -1 when no cell is current.
    if (row < 0)
        return;
    // The key numbers are a fixed column: a click there selects the key's code.
    if (column == KeyTable::ColKeyNo) {
        // This calls the slot again with the code column, and that inner call sets the edit mark;
        // hence the return right after it.
        grid()->setCurrentCell(row, KeyTable::ColCode);
        return;
    }
    sGridSelectCell();
}

// The edit mark is 1 for a freshly selected cell, 2 once a key was pressed in it, and 0 between an
// Enter that completes a row and the selection of the next one.
void KeyCodesPart::sGridSelectCell()
{
    m_editMark = 1;
}

// The first key in a fresh cell, Enter included, only moves the mark from 1 to 2. A later Enter
// completes the row. Typing "A", "B", Enter into a fresh cell gives mark 2 at "A", no change at
// "B", and enterPressed() at Enter.
bool KeyCodesPart::sGridKeyPress(QChar key)
{
    if (m_editMark == 1) {
        m_editMark = 2;
        return false;
    }
    if (key != enterKey)
        return false;
    return enterPressed();
}

// Completes the selected key's row and goes to the same column of the next key. At key 70 there is
// no next key: the selection and the mark stay, so another Enter completes that row again.
bool KeyCodesPart::enterPressed()
{
    QTableWidget* g = grid();
    const int key = KeyGrid::selectedKey(g);
    KeyTable table = KeyGrid::read(g);
    table.completeDefaults(key);
    KeyGrid::write(g, table);
    if (key < KeyTable::KeyCount) {
        // Must come before the selection moves, since the move sets the mark to 1 through
        // currentCellChanged(). The other way round the new cell would be left with 0, and its
        // first Enter would complete the row instead of opening the editor.
        m_editMark = 0;
        KeyGrid::select(g, key + 1, g->currentColumn());
    }
    return true;
}

// Acts on the current cell, not on the one under the mouse, and only in the delimiter and repeat
// columns. During an exchange it does nothing and shows no notice, unlike the menu commands that
// go through refusedWhileBusy().
void KeyCodesPart::sGridMouseDown(Qt::MouseButton button)
{
    if (button != Qt::RightButton || m_deps.context.exchange.busy())
        return;
    QTableWidget* g = grid();
    TfrmPopupMenu* panel = m_deps.panel.get();
    const int column = g->currentColumn();
    const int key = KeyGrid::selectedKey(g);
    if (column == KeyTable::ColDelimiter) {
        PlacePanelAtCell(column, key);
        if (!panel->run(TfrmPopupMenu::ModeDelimiter))
            return;
        // The grid is read after the panel has closed with a choice, so a cancelled panel changes
        // no cell.
        KeyTable table = KeyGrid::read(g);
        table.setDelimiterFrom(key, panel->delimiterIndex(),
                               panel->delimiterScope == TfrmPopupMenu::Scope::AllKeys);
        KeyGrid::write(g, table);
    } else if (column == KeyTable::ColRepeat) {
        PlacePanelAtCell(column, key);
        if (!panel->run(TfrmPopupMenu::ModeRepeat))
            return;
        KeyTable table = KeyGrid::read(g);
        table.setRepeatFrom(key, panel->ckRep->isChecked(),
                            panel->repeatScope == TfrmPopupMenu::Scope::AllKeys);
        KeyGrid::write(g, table);
    }
}

// Despite its name, row is a key number from 1, which rowOfKey() turns into the grid's row.
void KeyCodesPart::PlacePanelAtCell(int column, int row)
{
    QTableWidget* g = grid();
    const QRect cell = g->visualRect(g->model()->index(KeyGrid::rowOfKey(row), column));
    // visualRect() is in viewport coordinates, so the viewport and not the grid must map it.
    // bottomRight() is the last pixel inside the cell: a cell at (40, 20) of 100 by 18 pixels
    // gives (139, 37), and the panel goes to (140, 38).
    const QPoint corner = g->viewport()->mapToGlobal(cell.bottomRight() + QPoint(1, 1));
    TfrmPopupMenu* panel = m_deps.panel.get();
    // The largest group decides how much room the panel needs below and right of the corner.
    panel->move(keepOnScreen(corner, {181, 221}, g));
}

bool KeyCodesPart::refusedWhileBusy()
{
    const ExchangeGuard& guard = m_deps.context.exchange;
    if (!guard.busy())
        return false;
    m_deps.msg.ask(QStringLiteral("確認"), guard.refusal(), 1);
    return true;
}

void KeyCodesPart::mmNewClick()
{
    // The table is what a running transfer sends or fills.
    if (refusedWhileBusy())
        return;
    QTableWidget* g = grid();
    TfrmPopupMenu* panel = m_deps.panel.get();
    // Key 1 is selected before the panel is placed, so that the panel opens at the cell where the
    // new table begins.
    KeyGrid::select(g, 1, KeyTable::ColCode);
    PlacePanelAtCell(KeyTable::ColCode, 1);
    if (!panel->run(TfrmPopupMenu::ModeNew))
        return;
    const int keys = KeyTable::keyCountFromText(panel->cmbMaxKey->currentText());
    KeyTable table = KeyGrid::read(g);
    table.fillNew(panel->ckSno->isChecked(), keys);
    KeyGrid::write(g, table);
    // Marks from an earlier read-back compare the receiver with the old table and mean nothing for
    // the new one.
    clearDifferences();
    showFileName(QString());
    // With no current file, mmOpenClick() starts in the data folder instead of proposing the old
    // name.
    m_deps.context.DataFile.clear();
    clearMonitor();
    KeyGrid::select(g, 1, KeyTable::ColCode);
}

bool KeyCodesPart::eventFilter(QObject* watched, QEvent* event)
{
    // Only input events are looked at: they never reach a grid that is being destroyed.
    const QEvent::Type type = event->type();
    // The focus test leaves out keys that an open cell editor passes on to its parents: the
    // delegate has already counted them, and a second count would take an Enter for the one after
    // it.
    if (type == QEvent::KeyPress && watched == m_grid && m_grid->hasFocus()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Arrow and modifier keys carry no text. They go on to the grid, and at(0) below needs at
        // least one character.
        if (key->text().isEmpty())
            return false;
        // Kept because sGridKeyPress() turns a 1 into a 2, and the test below needs to know
        // whether the cell was fresh.
        const int markBefore = m_editMark;
        sGridKeyPress(isEnter(key) ? enterKey : key->text().at(0));
        if (!isEnter(key))
            return false; // a character starts editing with it
        // The first Enter in a freshly selected cell opens its editor.
        if (markBefore == 1 && m_grid->currentItem())
            m_grid->editItem(m_grid->currentItem());
        // Enter ends here, so that the grid does not act on it a second time.
        return true;
    }
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) && watched == m_viewport) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            // The right button acts on the selected cell and never moves the selection.
            if (type == QEvent::MouseButtonPress)
                sGridMouseDown(mouse->button());
            return true;
        }
        sGridMouseDown(mouse->button());
    }
    return QObject::eventFilter(watched, event);
}

// ---- table files ---------------------------------------------------------------------------------

QString KeyCodesPart::dataFolder() const
{
    return m_deps.context.baseDir + QStringLiteral("/Dat");
}

void KeyCodesPart::LoadOnFirstShow()
{
    m_saveFolder = dataFolder();
    LoadKeyCodeFile(m_deps.context.DataFile);
}

void KeyCodesPart::LoadKeyCodeFile(const QString& path)
{
    KeyTable table;
    const KeyCodeFile::ReadResult result = KeyCodeFile::read(path, table);
    if (result.failed()) {
        // A file refused or unreadable leaves the table, its name and the monitor as they were.
        fileError(KeyCodeFile::openErrorText(path, result));
        return;
    }
    // path may be DataFile itself, as LoadOnFirstShow() passes it. Clearing DataFile anywhere
    // before the last use of path would empty both.
    m_deps.context.DataFile = path;
    m_saveFileName = path;
    showFileName(path);
    // The cells report their changes while they are written, so the flag must span the clearing
    // and the filling; otherwise a load would count as a change by the user. The search for
    // duplicates is still started.
    m_loading = true;
    ClearKeyTable();
    KeyGrid::write(grid(), table);
    m_loading = false;
    clearDifferences();
    clearMonitor();
    // A result that is neither failed nor Loaded also replaces the grid, but does not count as a
    // loaded table, so SaveTableOnClose() may still keep an existing autosave.
    if (result.status == KeyCodeFile::ReadStatus::Loaded)
        m_tableLoaded = true;
}

void KeyCodesPart::fileError(const QString& text)
{
    if (m_deps.context.unattended) {
        // Ending on a signal: a box would wait for an answer that never comes.
        std::fprintf(stderr, "%s\n", qPrintable(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        return;
    }
    // Which button is pressed makes no difference: the answer is not used.
    QMessageBox::warning(&m_deps.mainWindow, KeyCodeFile::FileErrorCaption.toString(), text,
                         QMessageBox::Ok | QMessageBox::Cancel);
}

void KeyCodesPart::SaveKeyCodeFile(const QString& path)
{
    m_deps.context.DataFile = path;
    showFileName(path);
    KeyTable table = KeyGrid::read(grid());
    QString reason;
    // write() takes the table by reference and drops the delimiter and repeat of keys without a
    // code from it, which is why the grid is written again afterwards.
    const bool saved = KeyCodeFile::write(path, table, &reason);
    // Keys without a code lose their other settings in the grid as well.
    KeyGrid::write(grid(), table);
    if (!saved)
        fileError(KeyCodeFile::saveErrorText(path, reason));
}

void KeyCodesPart::SaveTableOnClose()
{
    const QString path = m_deps.context.autosavePath();
    // An empty grid that this run neither loaded nor changed says nothing about the table: the
    // autosave beside the program (left by an earlier run) is kept, and is the one to load next.
    if (!m_tableLoaded && !m_tableChanged && KeyGrid::read(grid()) == KeyTable{} && QFileInfo::exists(path)) {
        m_deps.context.DataFile = path;
        return;
    }
    SaveKeyCodeFile(path);
}

void KeyCodesPart::mmOpenClick()
{
    if (refusedWhileBusy())
        return;
    QFileDialog dialog(&m_deps.mainWindow);
    dialog.setObjectName(QStringLiteral("dlgOpen"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    prepareTableDialog(dialog);
    const QString& dataFile = m_deps.context.DataFile;
    if (dataFile.isEmpty()) {
        // The folder may not exist yet, and the dialog can only start in one that does.
        QDir().mkpath(dataFolder());
        dialog.setDirectory(dataFolder());
        dialog.selectFile(QString());
    } else {
        proposeFile(dialog, dataFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    // A typed name that is not there: say so and keep the table (the dialog takes any name).
    if (!QFileInfo::exists(path)) {
        fileError(KeyCodeFile::openErrorText(path) + QStringLiteral("\nファイルがありません (no such file)"));
        return;
    }
    LoadKeyCodeFile(path);
}

void KeyCodesPart::mmSaveClick()
{
    QFileDialog dialog(&m_deps.mainWindow);
    dialog.setObjectName(QStringLiteral("dlgSave"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    prepareTableDialog(dialog);
    // The name last loaded or chosen for saving is proposed first; without one the dialog starts
    // in the save folder.
    if (!m_saveFileName.isEmpty()) {
        proposeFile(dialog, m_saveFileName);
    } else {
        const QString folder = m_saveFolder.isEmpty() ? dataFolder() : m_saveFolder;
        QDir().mkpath(folder);
        dialog.setDirectory(folder);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    m_saveFileName = dialog.selectedFiles().first();
    SaveKeyCodeFile(m_saveFileName);
}

// ---- transfer and parameters ---------------------------------------------------------------------

void KeyCodesPart::setupTransfer()
{
    KeyCodeTransfer& t = *m_transfer;
    t.confirm = [this](const QString& caption, const QString& text) {
        // Anything but acceptance counts as no, and the transfer then ends as Cancelled with
        // nothing sent.
        return m_deps.msg.ask(caption, text, 0) == QDialog::Accepted;
    };
    t.notice = [this](const QString& caption, const QString& text) { m_deps.msg.ask(caption, text, 1); };
    t.sound = [this](const QString& name) { m_deps.sounds.play(name); };
    t.selectKey = [this](int key) { KeyGrid::select(grid(), key, KeyTable::ColCode); };
    t.keyRow = [this](int key) {
        const QTableWidget* g = grid();
        // The values are positional: code, delimiter, repeat, comment, in the order of KeyRow's
        // fields.
        return KeyRow{KeyGrid::cell(g, key, KeyTable::ColCode), KeyGrid::cell(g, key, KeyTable::ColDelimiter),
                      KeyGrid::cell(g, key, KeyTable::ColRepeat),
                      KeyGrid::cell(g, key, KeyTable::ColComment)};
    };
    t.readCompleted = [this](const KeyCodeTransfer::KeysRead& read) {
        // The current grid is the starting point because applyTo() takes the comments from it: the
        // receiver has none to give.
        KeyTable table = KeyGrid::read(grid());
        read.applyTo(table);
        KeyGrid::write(grid(), table);
    };
    t.clearMonitor = [this] { clearMonitor(); };
    t.verifyKey = [this](int key) { KeyGrid::select(grid(), key, KeyTable::ColCode); };
    t.verified = [this](const KeyCodeTransfer::Verification& v) { markDifferences(v); };
}

void KeyCodesPart::btnKCWriteClick()
{
    // During an exchange write() is refused, and the marks of the last check stay valid. Otherwise
    // they go before the confirmation, so they are gone even when the user then cancels.
    if (!m_deps.context.exchange.busy())
        clearDifferences();
    m_transfer->write();
}

void KeyCodesPart::btnKCReadClick()
{
    if (!m_deps.context.exchange.busy())
        clearDifferences();
    // The read starts at the selected key. From key 5 it asks for 5 to 70, and keys 1 to 4 then
    // lose their codes but keep their comments. A number that is no key starts at 1.
    m_transfer->read(KeyGrid::selectedKey(grid()));
}

void KeyCodesPart::markDuplicates()
{
    QTableWidget* g = grid();
    // One note per key, empty for a key without a double. If keys 3 and 8 share a code and
    // delimiter, entries 2 and 7 get the same note naming both.
    std::array<QString, KeyTable::KeyCount> notes;
    for (const QList<int>& group : KeyGrid::read(g).duplicateGroups()) {
        const QString note =
            KeyTable::keyNames(group) + QStringLiteral(": 同じコード・区切り (受信側で区別できません)");
        for (int key : group)
            notes[key - 1] = note;
    }
    // All keys are visited, not just those in a group, so that a mark goes away once its double
    // has been changed.
    for (int key = 1; key <= KeyTable::KeyCount; ++key)
        KeyGrid::setMark(g, key, KeyGrid::Duplicate, !notes[key - 1].isEmpty(), notes[key - 1]);
}

void KeyCodesPart::clearDifferences()
{
    for (int key = 1; key <= KeyTable::KeyCount; ++key)
        KeyGrid::setMark(grid(), key, KeyGrid::Differs, false);
}

void KeyCodesPart::markDifferences(const KeyCodeTransfer::Verification& v)
{
    clearDifferences();
    for (int key : v.differing)
        KeyGrid::setMark(grid(), key, KeyGrid::Differs, true,
                         QStringLiteral("受信機の値: ") + v.stored[key - 1].text());
    // Only the key where the read-back stopped is marked. If key 12 gave no answer, keys 13 to 70
    // were not compared and stay unmarked.
    if (v.unansweredKey > 0)
        KeyGrid::setMark(grid(), v.unansweredKey, KeyGrid::Differs, true,
                         QStringLiteral("照合で答えませんでした"));
}

void KeyCodesPart::HandleKeyCodeReply(const QByteArray& text)
{
    // The transfer gets a view of the bytes, valid for this call, and ignores the line unless a
    // read is running.
    m_transfer->HandleKeyCodeReply(text);
}

void KeyCodesPart::setupParameterChange()
{
    ParameterChange& p = *m_parameterChange;
    p.notice = [this](const QString& caption, const QString& text) { m_deps.msg.ask(caption, text, 1); };
    p.setChangeMarker = [this](bool marker) {
        if (m_deps.setChangeMarker)
            m_deps.setChangeMarker(marker);
    };
    p.reopenAfterRestart = m_deps.reopenAfterRestart;
    p.choose = [this]() -> std::optional<ParameterChoice> {
        const QWidget* main = &m_deps.mainWindow;
        TfrmPopupMenu* panel = m_deps.panel.get();
        // At the top right of the main window, just below its button row.
        const QPoint topLeft(main->frameGeometry().left() + main->frameGeometry().width() - 170,
                             m_deps.grid.mapToGlobal(QPoint(0, 0)).y());
        panel->move(keepOnScreen(topLeft, {162, 217}, main));
        // An empty result tells the parameter change that no choice was made.
        if (!panel->run(TfrmPopupMenu::ModeBps))
            return std::nullopt;
        return ParameterChoice{panel->cmbBps->currentText(), panel->cmbParity->currentText(),
                               panel->cmbSBits->currentText(), panel->ckRTS->isChecked()};
    };
}

void KeyCodesPart::btnBpsClick()
{
    m_parameterChange->run();
}
