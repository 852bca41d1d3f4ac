/*
 * Records the name of each requested sound and, unless muted, plays it through libcanberra when
 * built with it. A sound file beside the program is preferred, then one in the data directory.
 * When neither exists, a desktop theme event picked by the beginning of the name takes its place.
 */
#include "link/Sounds.h"

#include "link/AppPaths.h"

#include <QFileInfo>

#ifdef KSERLNK_HAVE_CANBERRA
#include <canberra.h>
#endif

namespace {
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
        ca_context_destroy(m_canberra);
#endif
}

void Sounds::play(const QString& name)
{
    // Comes before the mute check, so muted requests are recorded too.
    m_played.append(name);
    if (m_muted)
        return;
#ifdef KSERLNK_HAVE_CANBERRA
    // Created at the first unmuted play and kept until the destructor. After a failure the pointer
    // is null again, so the next play makes a new attempt.
    if (!m_canberra && ca_context_create(&m_canberra) != CA_SUCCESS) {
        m_canberra = nullptr;
        return;
    }
    QString file = AppPaths::programDir() + QStringLiteral("/sounds/") + name;
    if (!QFileInfo::exists(file))
        file = AppPaths::dataDir() + QStringLiteral("/sounds/") + name; // installed
    if (QFileInfo::exists(file))
        ca_context_play(m_canberra, 0, CA_PROP_MEDIA_FILENAME, file.toLocal8Bit().constData(), nullptr);
    else
        ca_context_play(m_canberra, 0, CA_PROP_EVENT_ID, themeEvent(name), nullptr);
#else
    Q_UNUSED(themeEvent);
#endif
}
