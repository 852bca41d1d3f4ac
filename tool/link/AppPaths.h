// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/DeviceModel.h"

#include <QString>

namespace AppPaths {
// The base name of a program's files by device model: "kserlnk-tool" (LX and the command line)
// and "kserlnk-tool-qvra", "-qvrb", "-qvrc" for the radio variants, which are also the names of
// the executables. Settings are <name>.ini, the autosave table <name>.Csv.
QString programName(Model deviceModel);
// The executable's folder when it is writable (a portable install, as the tool has always been
// used), else the per-user configuration folder named after the program: the same folder for
// the window and the command line, whichever of them asks. An installed program (share/kserlnk
// beside its bin/ folder) always uses the configuration folder.
QString defaultBaseDir(const QString& programName = AppPaths::programName(Model::LX));
QString baseDirFor(const QString& programDir, const QString& programName = AppPaths::programName(Model::LX));
// Read-only data of an installed program: <prefix>/share/kserlnk (sounds/).
QString dataDir();
// The folder of the running executable (read-only resources such as sounds/).
QString programDir();
} // namespace AppPaths
