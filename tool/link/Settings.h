// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

class AppContext;
class QString;

// Reads the settings file of the context (missing file, section or key: defaults). A file that
// cannot be read whole sets context.settingsRefusal and is never written in this run.
void LoadSettings(AppContext& context);
// Writes every key when one of them differs from the file. On failure, or while the file is
// refused, emits statusText(1, "NG ... " + path) and returns false, with the reason in *error
// when given; the values in memory are kept. The file is replaced atomically, so it is never
// left half-written.
bool SaveSettings(AppContext& context, QString* error = nullptr);
