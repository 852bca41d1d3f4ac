// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyTestPart.h"

#include "keycodes/KeyGrid.h"
#include "link/AppContext.h"
#include "link/SerialLink.h"

#include <QAbstractButton>
#include <QStyle>
#include <QTableWidget>

namespace {
// Joins the key test to the widgets: received lines go into it, and its events come back as marks
// in the grid, a count on the toggle button and status texts. The toggle's checked state drives
// starting and stopping. ACKs, lines and flushes are stamped by one clock, so their times can be
// compared. Edits in the grid only set a flag; the table is read again before the next line is
// matched.
const QString caption = QStringLiteral("キーテスト");
} // namespace

// The members use m_deps, not deps, which has been moved from by then; m_deps must therefore stay
// declared before m_test. The ACK time is read once here, so a later change to the context's
// timing does not reach the test.
KeyTestPart::KeyTestPart(Deps deps)
    : QObject(&deps.grid), m_deps(std::move(deps)), m_test(int(m_deps.context.timing.keyReadAckMs))
{
    m_clock.start();
    m_unlight.setSingleShot(true);
    m_unlight.setInterval(LitMs);
    connect(&m_unlight, &QTimer::timeout, this, &KeyTestPart::unlight);
    m_flush.setSingleShot(true);
    connect(&m_flush, &QTimer::timeout, this, [this] { show(m_test.flush(m_clock.elapsed())); });
    m_deps.toggle.setCheckable(true);
    m_deps.toggle.setText(caption);
    connect(&m_deps.toggle, &QAbstractButton::toggled, this, [this](bool on) { on ? start() : stop(); });
    // The answer to a command comes after its ACK: that line is no key.
    connect(&m_deps.link, &SerialLink::ackByte, this, [this] {
        if (m_running)
            m_test.ackSeen(m_clock.elapsed());
    });
    // Connected after the router: a reply its handlers took ends the ACK's mark too.
    connect(&m_deps.link, &SerialLink::lineReceived, this, [this] { m_test.lineEnded(); });
    connect(m_deps.grid.model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                // An empty role list means that anything may have changed. Changes that name only
                // other roles leave the codes as they were and need no new read.
                if (roles.isEmpty() || roles.contains(Qt::DisplayRole) || roles.contains(Qt::EditRole))
                    m_tableDirty = true;
            });
}

void KeyTestPart::start()
{
    // A direct call only checks the button and returns; the toggled signal has then already run
    // the rest, which must not run twice. stop() works the same way in reverse.
    if (!m_deps.toggle.isChecked()) {
        m_deps.toggle.setChecked(true); // runs start() again through toggled
        return;
    }
    m_running = true;
    // Room for the check mark beside the key number.
    QTableWidget& g = m_deps.grid;
    m_keyColumnWidth = g.columnWidth(KeyTable::ColKeyNo);
    const int needed = g.style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                       g.fontMetrics().horizontalAdvance(KeyTable::keyLabel(KeyTable::KeyCount)) + 16;
    g.setColumnWidth(KeyTable::ColKeyNo, std::max(m_keyColumnWidth, needed));
    m_test.reset();
    // Forces the read even if the grid has not changed since the last test; otherwise takeTable()
    // would return early and the empty check marks would not be drawn.
    m_tableDirty = true;
    takeTable();
    unlight();
    if (m_deps.showStatus)
        m_deps.showStatus(QStringLiteral("キーテスト: リモコンのキーを押して下さい"));
}

void KeyTestPart::stop()
{
    if (m_deps.toggle.isChecked()) {
        m_deps.toggle.setChecked(false);
        return;
    }
    if (!m_running)
        return;
    m_running = false;
    // A press still waiting for its LF must not light a row or write a status text after the test
    // has ended.
    m_flush.stop();
    unlight();
    for (int key = 1; key <= KeyTable::KeyCount; ++key)
        KeyGrid::setPressed(&m_deps.grid, key, std::nullopt);
    if (m_keyColumnWidth > 0)
        m_deps.grid.setColumnWidth(KeyTable::ColKeyNo, m_keyColumnWidth);
    const KeyPressMatcher& m = m_test.matcher();
    int withCode = 0;
    for (int key = 1; key <= KeyTable::KeyCount; ++key)
        withCode += m.hasCode(key) ? 1 : 0;
    m_deps.toggle.setText(caption);
    if (m_deps.showStatus)
        m_deps.showStatus(
            QStringLiteral("キーテスト終了: %1 / %2 キーを受信").arg(m.seenKeys().size()).arg(withCode));
}

void KeyTestPart::takeTable()
{
    if (!m_tableDirty)
        return;
    m_tableDirty = false;
    m_test.matcher().setTable(KeyGrid::read(&m_deps.grid));
    showProgress();
}

void KeyTestPart::showProgress()
{
    const KeyPressMatcher& m = m_test.matcher();
    int withCode = 0, seen = 0;
    for (int key = 1; key <= KeyTable::KeyCount; ++key) {
        // A key that was pressed and has since lost its code still counts in both numbers, so seen
        // cannot exceed withCode: with 10 coded keys and 3 seen, clearing the code of a seen one
        // leaves 3/10.
        if (!m.hasCode(key) && !m.seen(key)) {
            KeyGrid::setPressed(&m_deps.grid, key, std::nullopt);
            continue;
        }
        ++withCode;
        seen += m.seen(key) ? 1 : 0;
        KeyGrid::setPressed(&m_deps.grid, key, m.presses(key));
    }
    m_deps.toggle.setText(QStringLiteral("%1 %2/%3").arg(caption).arg(seen).arg(withCode));
}

void KeyTestPart::lineReceived(const QByteArray& raw)
{
    if (!m_running)
        return;
    // Replies and setup traffic are never keys: an exchange's answers, anything in setup mode.
    if (m_deps.context.exchange.busy())
        return;
    if (m_deps.setupMode && m_deps.setupMode()) {
        if (m_deps.showStatus)
            m_deps.showStatus(QStringLiteral("設定モード中はキーを照合しません"));
        return;
    }
    takeTable();
    const SerialLink& link = m_deps.link;
    show(m_test.line(raw, link.lineEnd(), link.splitterMode(), m_clock.elapsed()));
    // Gives the LF time to arrive before the press ends as CR: a RecvTout of 30 waits 80 ms, a
    // negative one 20 ms. If the next line settles the press first, the timer finds nothing to
    // flush and shows nothing.
    if (m_test.pending())
        m_flush.start(2 * std::max(0, m_deps.context.CommSettings.RecvTout) + 20);
}

void KeyTestPart::show(const QList<KeyPressMatcher::Event>& events)
{
    const KeyPressMatcher& m = m_test.matcher();
    for (const KeyPressMatcher::Event& e : events) {
        QString text;
        switch (e.kind) {
        case KeyPressMatcher::Event::Press:
            text = m.name(e.key) + QStringLiteral(" を受信");
            if (!e.sameCode.isEmpty())
                text += QStringLiteral(" (%1 と同じコード)").arg(KeyTable::keyNames(e.sameCode));
            light(e.key);
            showProgress();
            break;
        case KeyPressMatcher::Event::Repeat:
            light(e.key); // held: the row stays lit
            // Goes to the next event without reaching the status call below, which would replace
            // the key's name with an empty text.
            continue;
        case KeyPressMatcher::Event::NoMatch:
            text = QStringLiteral("一致するキーなし: ") + e.press.shown();
            if (e.otherDelimiterKey > 0) {
                // This is the delimiter set in the table, not the one received: if K12 is stored
                // with CR and arrives with CR LF, the text names CR.
                const int dlm = m.key(e.otherDelimiterKey).delimiter;
                text += QStringLiteral(" (Key %1 の区切りは %2)")
                            .arg(e.otherDelimiterKey)
                            .arg(DelimiterNames[dlm]);
            }
            break;
        }
        if (m_deps.showStatus)
            m_deps.showStatus(text);
    }
}

void KeyTestPart::light(int key)
{
    // Only one lit key is remembered, so another key's row must go dark first. The same key just
    // restarts the timer: codes 100 ms apart keep the row lit until LitMs after the last one.
    if (m_litKey != key)
        unlight();
    m_litKey = key;
    KeyGrid::setMark(&m_deps.grid, key, KeyGrid::Lit, true);
    // Into view, without moving the selection the user may be editing in.
    if (QTableWidgetItem* item = m_deps.grid.item(KeyGrid::rowOfKey(key), KeyTable::ColCode))
        m_deps.grid.scrollToItem(item);
    m_unlight.start();
}

void KeyTestPart::unlight()
{
    m_unlight.stop();
    if (m_litKey > 0)
        KeyGrid::setMark(&m_deps.grid, m_litKey, KeyGrid::Lit, false);
    m_litKey = 0;
}
