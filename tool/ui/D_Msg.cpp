// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "ui/D_Msg.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

namespace {
struct ModeLayout
{
    QSize panel;
    bool startShown;
    const char* startCaption;
    const char* cancelCaption;
};
constexpr ModeLayout modes[] = {
    {{320, 64}, true, "Start", "Cancel"},
    {{150, 64}, false, "", "OK"},
    {{300, 80}, false, "", "Close"},
    {{300, 64}, true, "OK", "Cancel"},
};
} // namespace

TfrmMsg::TfrmMsg(QWidget* mainWindow)
    : QDialog(mainWindow), m_mainWindow(mainWindow), m_pnlBase(new QFrame(this)),
      m_lblMsg(new QLabel(m_pnlBase)), m_btnStart(new QPushButton(m_pnlBase)),
      m_btnCancel(new QPushButton(m_pnlBase))
{
    setObjectName(QStringLiteral("frmMsg"));
    setWindowTitle(QStringLiteral("Download"));
    setModal(true);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(12);
    setFont(f);

    m_pnlBase->setObjectName(QStringLiteral("pnlBase"));
    m_pnlBase->setFrameShape(QFrame::StyledPanel);
    m_pnlBase->move(2, 2);
    m_lblMsg->setObjectName(QStringLiteral("lblMsg"));
    // Messages may carry paths and receiver text: never read as markup.
    m_lblMsg->setTextFormat(Qt::PlainText);
    m_lblMsg->setText(QStringLiteral("Click the Start button to start Downloading."));
    m_lblMsg->setWordWrap(true);
    m_lblMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont bold = m_lblMsg->font();
    bold.setBold(true);
    m_lblMsg->setFont(bold);
    m_lblMsg->setStyleSheet(QStringLiteral("color: #5fa8ff;"));
    m_btnStart->setObjectName(QStringLiteral("btnStart"));
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Enter presses the button that has the focus, else the mode's default button.
    m_btnStart->setAutoDefault(true);
    m_btnCancel->setAutoDefault(true);
    connect(m_btnStart, &QPushButton::clicked, this, &TfrmMsg::btnStartClick);
    connect(m_btnCancel, &QPushButton::clicked, this, &TfrmMsg::btnCancelClick);
    setFixedSize(m_pnlBase->width() + 3, m_pnlBase->height() + 3);
}

int TfrmMsg::ask(const QString& caption, const QString& text, int dialogMode)
{
    setWindowTitle(caption);
    m_lblMsg->setText(text);
    mode = dialogMode;
    return exec();
}

void TfrmMsg::showEvent(QShowEvent* event)
{
    if (mode >= 0 && mode <= 3) {
        const ModeLayout& m = modes[mode];
        m_pnlBase->resize(m.panel);
        m_btnStart->setVisible(m.startShown);
        m_btnStart->setText(QString::fromLatin1(m.startCaption));
        m_btnCancel->setText(QString::fromLatin1(m.cancelCaption));
        // Buttons anchored bottom left and bottom right, the label filling the rest.
        const int w = m.panel.width(), h = m.panel.height();
        m_btnStart->setGeometry(8, h - 25 - 6, 100, 25);
        m_btnCancel->setGeometry(w - 100 - 8, h - 25 - 6, 100, 25);
        m_lblMsg->setGeometry(8, 6, w - 16, h - 25 - 16);
        // Start (or OK) where it is shown, else the one button.
        QPushButton* defaultButton = m.startShown ? m_btnStart : m_btnCancel;
        defaultButton->setDefault(true);
        defaultButton->setFocus();
    }
    setFixedSize(m_pnlBase->width() + 3, m_pnlBase->height() + 3);
    // Centred horizontally on the main window; the caller's top is kept.
    if (m_mainWindow) {
        const QRect main = m_mainWindow->frameGeometry();
        const int top = m_top ? *m_top : main.top() + (main.height() - frameGeometry().height()) / 2;
        m_top.reset(); // the caller's top holds for this showing only
        move(main.left() + (main.width() - frameGeometry().width()) / 2, top);
    }
    QDialog::showEvent(event);
}

void TfrmMsg::btnCancelClick()
{
    reject();
}

void TfrmMsg::btnStartClick()
{
    if (mode == 0) {
        if (downloadOpen && downloadOpen()) {
            if (loaderEntry)
                loaderEntry();
            return;
        }
        accept();
    } else if (mode == 3) {
        if (setupOpen && setupOpen())
            accept();
    }
}
