// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAbstractButton>

// An on/off switch: a rounded track with a thumb, and beside it the caption of the current
// state. A click flips it; toggled() runs on every change of state, by the user or the program,
// and not when the state is set to the value it already has.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    void setStateCaptions(const QString& on, const QString& off);
    // Size of the track.
    void setSwitchSize(QSize size);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString m_on;
    QString m_off;
    QSize m_switch{35, 16};
};
