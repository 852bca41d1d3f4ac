// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "shell/Tool.h"

#include <QObject>
#include <QString>

#include <memory>

// One running tool: the shared context, the link, and the six windows created in their fixed
// order (main, settings, quick settings panel, update, message, setup), wired together.
class ToolApp : public QObject
{
    Q_OBJECT
public:
    // baseDir: folder of the settings and data files (empty: the default beside the program).
    explicit ToolApp(const QString& applicationTitle, const QString& baseDir = QString(),
                     PortCatalog* catalog = nullptr);
    ~ToolApp() override;

    Tool& tool() { return m_tool; }

private:
    Tool m_tool;
    std::unique_ptr<PortCatalog> m_ownCatalog;
};

// Applies the tool's style sheet; a missing sheet is reported on stderr and start-up goes on.
void ApplyToolStyle();
// Sets the tool's icon on every window.
void ApplyToolIcon();
