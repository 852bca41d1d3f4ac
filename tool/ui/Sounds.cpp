// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "ui/Sounds.h"

#include "link/AppPaths.h"

#include <QFileInfo>

#ifdef KSERLNK_HAVE_CANBERRA
#include <canberra.h>

#include <QLibrary>
#endif

namespace {
#ifdef KSERLNK_HAVE_CANBERRA
// libcanberra is loaded on the first sound, not at start: it brings a dozen libraries with it that
// the first window does not need.
struct Canberra
{
    decltype(&ca_context_create) create = nullptr;
    decltype(&ca_context_destroy) destroy = nullptr;
    decltype(&ca_context_play) play = nullptr;
};

const Canberra& canberra()
{
    static const Canberra api = [] {
        Canberra a;
        QLibrary library(QStringLiteral("canberra"), 0);
        if (!library.load())
            return a;
        a.create = reinterpret_cast<decltype(a.create)>(library.resolve("ca_context_create"));
        a.destroy = reinterpret_cast<decltype(a.destroy)>(library.resolve("ca_context_destroy"));
        a.play = reinterpret_cast<decltype(a.play)>(library.resolve("ca_context_play"));
        if (!a.create || !a.destroy || !a.play)
            a = Canberra{};
        return a;
    }();
    return api;
}
#endif

// Desktop sound theme events nearest to the Windows sounds the tool names.
const char* themeEvent(const QString& name)
{
    if (name.startsWith(u"chimes"))
        return "complete";
    if (name.startsWith(u"chord"))
        return "dialog-error";
    if (name.startsWith(u"notify"))
        return "message";
    return "bell";
}
} // namespace

Sounds::Sounds(QObject* parent) : QObject(parent) {}

Sounds::~Sounds()
{
#ifdef KSERLNK_HAVE_CANBERRA
    if (m_canberra)
        canberra().destroy(m_canberra);
#endif
}

void Sounds::play(const QString& name)
{
    // Only the latest names are kept: a flood of replies must not grow the record for ever.
    if (m_played.size() >= MaxRecorded)
        m_played.removeFirst();
    m_played.append(name);
    if (m_muted)
        return;
#ifdef KSERLNK_HAVE_CANBERRA
    const Canberra& api = canberra();
    if (!api.create)
        return; // no sound library: a sound that cannot be played is ignored
    if (!m_canberra && api.create(&m_canberra) != CA_SUCCESS) {
        m_canberra = nullptr;
        return;
    }
    QString file = AppPaths::programDir() + QStringLiteral("/sounds/") + name;
    if (!QFileInfo::exists(file))
        file = AppPaths::dataDir() + QStringLiteral("/sounds/") + name; // installed
    if (QFileInfo::exists(file))
        api.play(m_canberra, 0, CA_PROP_MEDIA_FILENAME, file.toLocal8Bit().constData(), nullptr);
    else
        api.play(m_canberra, 0, CA_PROP_EVENT_ID, themeEvent(name), nullptr);
#else
    Q_UNUSED(themeEvent);
#endif
}
