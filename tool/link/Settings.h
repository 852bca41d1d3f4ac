#pragma once

class AppContext;

// Reads the settings file of the context (missing file, section or key: defaults).
void LoadSettings(AppContext& context);
// Writes every key. On failure emits statusText(1, "NG ... " + path) and returns false; the
// values in memory are kept. The file is replaced atomically, so it is never left half-written.
bool SaveSettings(AppContext& context);
