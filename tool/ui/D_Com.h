// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/RS232C.h"

#include <QDialog>
#include <functional>
#include <optional>

struct PortInfo;
class AppContext;
class SerialLink;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// The link settings dialog. Every time it is shown it first searches the receiver's port so the
// port chooser lists what exists, then closes the port: the settings are edited with the port
// closed and the caller opens it again. OK takes every field only after all numbers were checked.
class TfrmCom : public QDialog
{
    Q_OBJECT
public:
    TfrmCom(AppContext& context, SerialLink& link, QWidget* parent = nullptr);

    // The port search of the connection lifecycle (installed by the main window).
    std::function<bool()> DetectPort;
    // The ports the chooser offers when the dialog is shown (installed by the main window).
    std::function<QList<PortInfo>()> listPorts;

    // The chooser's list; the text in its field is kept.
    void clearPorts();
    void addPort(const PortInfo& port);

    // Shown and not yet closed: the placement and opening search run once per opening.
    bool opened() const { return m_opened; }
    // True while the opening search runs (the dialog says so in lblSearching).
    bool searching() const { return m_searching; }
    QComboBox* cmbPort() const { return m_cmbPort; }

    void btnOkClick();
    void btnCancelClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void FormShow();
    void FormClose();
    // The settings of the fields, every number checked; no value (and the user told) on a mistake.
    std::optional<RS232C> checkedFields();
    void take(const RS232C& fields);

    AppContext& m_context;
    SerialLink& m_link;
    bool m_opened = false;
    QComboBox* m_cmbPort;
    QComboBox* m_cmbSpeed;
    QComboBox* m_cmbParity;
    QComboBox* m_cmbStopBits;
    QCheckBox* m_ckRTS;
    QComboBox* m_cmbSendHead;
    QComboBox* m_cmbSendDlmt;
    QComboBox* m_cmbRecvDlmt;
    QLineEdit* m_edtRecvTout;
    QLabel* m_lblSearching;
    bool m_searching = false;
    // OK or Cancel pressed during the search: the search stops and this closes the dialog after it.
    std::optional<int> m_pendingResult;
    std::optional<RS232C> m_pendingSettings;
};
