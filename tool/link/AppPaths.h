#pragma once

#include <QString>

namespace AppPaths {
// The executable's folder when it is writable (a portable install, as the tool has always been
// used), else the per-user configuration folder named after the program.
QString defaultBaseDir();
// The folder of the running executable (read-only resources such as sounds/).
QString programDir();
} // namespace AppPaths
