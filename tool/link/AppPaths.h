#pragma once

#include <QString>

namespace AppPaths {
// The executable's folder when it is writable (a portable install, as the tool has always been
// used), else the per-user configuration folder named after the program.
// An installed program (share/kserlnk beside its bin/ folder) always uses the configuration folder.
QString defaultBaseDir();
QString baseDirFor(const QString& programDir);
// Read-only data of an installed program: <prefix>/share/kserlnk (sounds/).
QString dataDir();
// The folder of the running executable (read-only resources such as sounds/).
QString programDir();
} // namespace AppPaths
