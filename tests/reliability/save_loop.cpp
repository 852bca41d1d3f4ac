// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// Saves one of the tool's files over and over through the tool's own save functions, each time as
// a new generation, and writes the generation to stdout once its save has returned. The data
// safety test kills it at random moments.
//
//   save_loop table|registry|settings FOLDER FIRST_GENERATION
#include "SaveContent.h"

#include "keycodes/KeyCodeFile.h"
#include "link/AppContext.h"
#include "link/Settings.h"
#include "setup/RegistryFile.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const QString kind = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const long first = std::atol(argv[3]);

    AppContext context;
    context.baseDir = folder;
    for (long generation = first;; ++generation) {
        bool saved = false;
        if (kind == QLatin1String("table")) {
            KeyTable table = SaveContent::table(generation);
            saved = KeyCodeFile::write(SaveContent::tablePath(folder), table);
        } else if (kind == QLatin1String("table-truncating")) {
            // The way the files were once saved: truncated, then written. Shows what the test sees.
            QFile file(SaveContent::tablePath(folder));
            const QByteArray bytes = KeyCodeFile::format(SaveContent::table(generation));
            saved =
                file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
        } else if (kind == QLatin1String("registry")) {
            RegistryTable table = SaveContent::registry(generation);
            saved = RegistryFile::write(SaveContent::registryPath(folder), table);
        } else if (kind == QLatin1String("settings")) {
            context.DataFile = SaveContent::dataFile(generation);
            saved = SaveSettings(context);
        } else {
            return 2;
        }
        if (!saved)
            return 1;
        char line[32];
        const int n = std::snprintf(line, sizeof line, "%ld\n", generation);
        // Unbuffered: what was printed before the kill is what was saved.
        if (::write(STDOUT_FILENO, line, size_t(n)) != n)
            return 1;
    }
}
