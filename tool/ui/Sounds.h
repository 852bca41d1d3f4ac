// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QStringList>

// Result sounds, named like the Windows system sounds ("chimes.wav", "chord.wav", ...). A file of
// that name in the program's sounds/ folder is played if present, else the desktop sound theme's
// nearest event. A sound that cannot be played is ignored. Tests read played().
class Sounds : public QObject
{
    Q_OBJECT
public:
    explicit Sounds(QObject* parent = nullptr);
    ~Sounds() override;

    void play(const QString& name);
    void setMuted(bool muted) { m_muted = muted; }

    // The names played, the latest MaxRecorded of them.
    static constexpr qsizetype MaxRecorded = 256;
    const QStringList& played() const { return m_played; }
    void clearPlayed() { m_played.clear(); }

private:
    QStringList m_played;
    bool m_muted = false;
    struct ca_context* m_canberra = nullptr;
};
