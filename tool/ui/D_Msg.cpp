// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "ui/D_Msg.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>

#include <algorithm>

namespace {
struct ModeLayout
{
    QSize panel;
    bool startShown;
    const char* startCaption;
    const char* cancelCaption;
};
// Room around the text: 8 pixels at the sides, 6 above, the buttons' row below.
constexpr int sideMargin = 8;
constexpr int topMargin = 6;
constexpr int buttonRow = 25 + 16 - topMargin;
// A long notice widens the dialog up to this before it grows taller.
constexpr int widestPanel = 560;

constexpr ModeLayout modes[] = {
    {{320, 64}, true, "Start", "Cancel"},
    {{150, 64}, false, "", "OK"},
    {{300, 80}, false, "", "Close"},
    {{300, 64}, true, "OK", "Cancel"},
};
} // namespace

TfrmMsg::TfrmMsg(QWidget* mainWindow)
    : QDialog(mainWindow), m_mainWindow(mainWindow), m_pnlBase(new QFrame(this)),
      m_scroll(new QScrollArea(m_pnlBase)), m_lblMsg(new QLabel), m_btnStart(new QPushButton(m_pnlBase)),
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
    // Scroll bars appear only for a text taller than the screen allows.
    m_scroll->setObjectName(QStringLiteral("scrMsg"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The label is sized here, not by the area: a word-wrapped label's least size (every
    // character on a line of its own) would make the area scroll a text that fits.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_lblMsg);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_lblMsg->setAutoFillBackground(false);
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
    if (m_asking) {
        // Another notice is up (a port lost while "登録完了！" waits for OK): this one gets a
        // dialog of its own, so neither text is lost and the first keeps its answer.
        TfrmMsg nested(m_mainWindow);
        nested.downloadOpen = downloadOpen;
        nested.setupOpen = setupOpen;
        nested.loaderEntry = loaderEntry;
        return nested.ask(caption, text, dialogMode);
    }
    setWindowTitle(caption);
    m_lblMsg->setText(text);
    mode = dialogMode;
    m_asking = true;
    const int answer = exec();
    m_asking = false;
    return answer;
}

QSize TfrmMsg::panelFor(QSize least) const
{
    const QFontMetrics metrics(m_lblMsg->font());
    const QScreen* screen = m_mainWindow ? m_mainWindow->screen() : this->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Wide enough for the longest line, up to the widest panel the screen allows.
    const int widest = std::max(least.width(), std::min(widestPanel, area.width() - 40));
    int textWidth = 0;
    for (const QString& line : m_lblMsg->text().split(QLatin1Char('\n')))
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line) + 4);
    int width = std::clamp(textWidth + 2 * sideMargin, least.width(), widest);
    // Then tall enough for every line as the label wraps them, up to the screen's height.
    const int tallest = std::max(least.height(), area.height() - 80);
    int textHeight = m_lblMsg->heightForWidth(width - 2 * sideMargin);
    if (textHeight + topMargin + buttonRow > tallest) {
        // It will scroll: room for the scroll bar beside the lines.
        width = std::min(widest, width + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll));
        textHeight = m_lblMsg->heightForWidth(width - 2 * sideMargin);
    }
    const int height = std::clamp(textHeight + topMargin + buttonRow, least.height(), tallest);
    return {width, height};
}

void TfrmMsg::showEvent(QShowEvent* event)
{
    if (mode >= 0 && mode <= 3) {
        const ModeLayout& m = modes[mode];
        m_pnlBase->resize(panelFor(m.panel));
        m_btnStart->setVisible(m.startShown);
        m_btnStart->setText(QString::fromLatin1(m.startCaption));
        m_btnCancel->setText(QString::fromLatin1(m.cancelCaption));
        // Buttons anchored bottom left and bottom right, the label filling the rest.
        const int w = m_pnlBase->width(), h = m_pnlBase->height();
        m_btnStart->setGeometry(sideMargin, h - 25 - 6, 100, 25);
        m_btnCancel->setGeometry(w - 100 - sideMargin, h - 25 - 6, 100, 25);
        const QSize area(w - 2 * sideMargin, h - topMargin - buttonRow);
        m_scroll->setGeometry(QRect(QPoint(sideMargin, topMargin), area));
        int labelWidth = area.width();
        if (m_lblMsg->heightForWidth(labelWidth) > area.height())
            labelWidth -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);
        m_lblMsg->resize(labelWidth, std::max(area.height(), m_lblMsg->heightForWidth(labelWidth)));
        // Start (or OK) where it is shown, else the one button.
        QPushButton* defaultButton = m.startShown ? m_btnStart : m_btnCancel;
        defaultButton->setDefault(true);
        defaultButton->setFocus();
    }
    setFixedSize(m_pnlBase->width() + 3, m_pnlBase->height() + 3);
    // Centred horizontally on the main window; the caller's top is kept.
    if (m_mainWindow) {
        const QRect main = m_mainWindow->frameGeometry();
        int top = m_top ? *m_top : main.top() + (main.height() - frameGeometry().height()) / 2;
        m_top.reset(); // the caller's top holds for this showing only
        // A dialog grown for a long text stays on the screen.
        if (const QScreen* screen = m_mainWindow->screen()) {
            const QRect area = screen->availableGeometry();
            top = std::max(area.top(), std::min(top, area.bottom() + 1 - frameGeometry().height()));
        }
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
