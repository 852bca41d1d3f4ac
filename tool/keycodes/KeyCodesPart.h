// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "keycodes/KeyCodeTransfer.h"
#include "ui/Lazy.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class AppContext;
class Exchange;
class KeyGridDelegate;
class ParameterChange;
class QTableWidget;
class QWidget;
class SerialLink;
class Sounds;
class TfrmMsg;
class TfrmPopupMenu;

// The key-code table as the main window shows it: grid editing, the quick settings panel's use,
// table files, transfer to and from the receiver, and the receiver's serial parameters.
class KeyCodesPart : public QObject
{
    Q_OBJECT
public:
    // What the part uses; the shell fills it. The main window is reached as the parent of the
    // part's dialogs, through its grid and through three hooks.
    struct Deps
    {
        AppContext& context;
        SerialLink& link;
        Sounds& sounds;
        TfrmMsg& msg;
        Lazy<TfrmPopupMenu> panel;
        QWidget& mainWindow;
        QTableWidget& grid;
        std::function<void(const QString&)> showFileName; // status panel of the table file
        std::function<void()> clearMonitor;
        std::function<void(bool)> setChangeMarker; // the main window's parameter-change mark
        // The reopening after the receiver's restart, in the exchange that caused it.
        std::function<void(Exchange&)> reopenAfterRestart;
    };

    explicit KeyCodesPart(Deps deps);
    ~KeyCodesPart() override;

    // The grid marks keys whose code and delimiter another key has too (after every change of the
    // table), and the keys a write's read-back found different (until the next transfer, New or
    // Open).
    void markDuplicates();
    void clearDifferences();
    void markDifferences(const KeyCodeTransfer::Verification& verification);

    // Columns, headers, widths and key numbers of the main window's grid.
    static void SetupGrid(QTableWidget* grid);

    // Grid editing.
    void ClearKeyTable();
    void sGridSelectCell();
    // A key press of the grid or of its cell editor (the character, 13 for Enter); true when the
    // grid is to skip its own handling of the key.
    bool sGridKeyPress(QChar key);
    void sGridMouseDown(Qt::MouseButton button);
    // Moves the quick settings panel to the bottom right corner of a cell (grid column and row,
    // row = key number).
    void PlacePanelAtCell(int column, int row);
    void mmNewClick();
    // The edit mark: 1 just after a cell was selected, 2 once a key was pressed in it.
    int editMark() const { return m_editMark; }

    // Table files.
    void LoadOnFirstShow();
    void LoadKeyCodeFile(const QString& path);
    void SaveKeyCodeFile(const QString& path);
    void SaveTableOnClose();
    void mmOpenClick();
    void mmSaveClick();
    // The folder the file dialogs start in while no table file is named: "Dat" beside the settings.
    QString dataFolder() const;

    // Transfer and parameters.
    void btnKCWriteClick();
    void btnKCReadClick();
    void btnBpsClick();
    void HandleKeyCodeReply(const QByteArray& text);

    KeyCodeTransfer& transfer() { return *m_transfer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableWidget* grid() const;
    void showFileName(const QString& path);
    void clearMonitor();
    bool enterPressed();
    // True (and the user told why) while an exchange with the receiver runs.
    bool refusedWhileBusy();
    void currentCellChanged(int row, int column);
    void setupTransfer();
    void setupParameterChange();
    // "File Error" box, or a line on stderr while the tool ends on a signal.
    void fileError(const QString& text);

    Deps m_deps;
    int m_editMark = 1;
    QTableWidget* m_grid = nullptr;
    QObject* m_viewport = nullptr;
    KeyGridDelegate* m_delegate = nullptr;
    std::unique_ptr<KeyCodeTransfer> m_transfer;
    std::unique_ptr<ParameterChange> m_parameterChange;
    // What the save dialog proposes: the file last loaded, in the folder set at the first show.
    QString m_saveFileName;
    QString m_saveFolder;
    // This run loaded a table file, or changed the grid (a load does not count as a change).
    bool m_tableLoaded = false;
    bool m_tableChanged = false;
    bool m_loading = false;
    QTimer m_duplicateTimer;
};
