// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/ExchangeGuard.h"

QString ExchangeGuard::refusal() const
{
    if (!busy())
        return {};
    return QStringLiteral("%1 の実行中です。\n終わってからやり直して下さい。").arg(m_running);
}

bool ExchangeGuard::begin(const QString& name)
{
    if (busy())
        return false;
    m_running = name.isEmpty() ? QStringLiteral("通信") : name;
    m_stopRequested = false;
    emit busyChanged(true);
    return true;
}

void ExchangeGuard::end()
{
    if (!busy())
        return;
    m_running.clear();
    m_stopRequested = false;
    emit busyChanged(false);
}

void ExchangeGuard::requestStop()
{
    if (!busy() || m_stopRequested)
        return;
    m_stopRequested = true;
    emit stopRequest();
}
