// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "setup/ToggleSwitch.h"

#include <QPainter>
#include <QPainterPath>

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent)
{
    // Without this a click would not change the checked state, and toggled() would never run.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Reads the captions when the signal arrives, so later changes to them are picked up.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) { setText(on ? m_on : m_off); });
}

void ToggleSwitch::setStateCaptions(const QString& on, const QString& off)
{
    m_on = on;
    m_off = off;
    // Set here as well, because changing the captions emits no toggled().
    setText(isChecked() ? m_on : m_off);
}

void ToggleSwitch::setSwitchSize(QSize size)
{
    m_switch = size;
    // sizeHint() depends on the track size, so the layout has to ask again; update() repaints even
    // if the widget's own size stays the same.
    updateGeometry();
    update();
}

QSize ToggleSwitch::sizeHint() const
{
    const QFontMetrics fm(font());
    // Takes the wider of both captions, so flipping the switch does not shift the layout around
    // it.
    const int captionWidth = std::max(fm.horizontalAdvance(m_on), fm.horizontalAdvance(m_off));
    return {m_switch.width() + 6 + captionWidth, std::max(m_switch.height(), fm.height())};
}

bool ToggleSwitch::hitButton(const QPoint& pos) const
{
    // The caption belongs to the click area, not just the track.
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // The half-pixel inset puts the one-pixel outline on whole pixels. A 35 x 16 switch in a
    // widget 20 high gives a track at (0.5, 2.5) of 34 x 15, with radius 7.5 for fully round ends.
    const QRectF track(0.5, (height() - m_switch.height()) / 2.0 + 0.5, m_switch.width() - 1.0,
                       m_switch.height() - 1.0);
    const qreal radius = track.height() / 2.0;
    const bool on = isChecked();
    const QColor accent = isEnabled() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid);
    const QColor frame = isEnabled() ? pal.color(QPalette::WindowText) : pal.color(QPalette::Mid);

    p.setPen(QPen(on ? accent : frame, 1.0));
    p.setBrush(on ? accent : Qt::transparent);
    p.drawRoundedRect(track, radius, radius);

    // The thumb sits left when off, right when on.
    const qreal d = track.height() - 6.0;
    // Keeps a 3-pixel gap to the track on either side: with the 34 x 15 track the thumb is 9 wide
    // and starts at 3.5 when off, 22.5 when on.
    const qreal x = on ? track.right() - 3.0 - d : track.left() + 3.0;
    p.setPen(Qt::NoPen);
    p.setBrush(on ? pal.color(QPalette::HighlightedText) : frame);
    p.drawEllipse(QRectF(x, track.top() + 3.0, d, d));

    p.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    // The 6 is the same gap that sizeHint() reserves between track and caption.
    const QRect caption(m_switch.width() + 6, 0, width() - m_switch.width() - 6, height());
    p.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        p.setPen(QPen(pal.color(QPalette::Highlight), 1.0, Qt::DotLine));
        // The thumb's brush is still set and would otherwise fill the focus ring, covering the
        // switch.
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
}
