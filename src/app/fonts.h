#pragma once
// Installing the panel font (Consolas) from the program's "fonts" folder when it is missing.
// On Windows into the system fonts folder and its registry key; elsewhere for the user
// (~/.local/share/fonts), with the same key kept in the per-user registry store, and the font
// cache refreshed.

#include "core/registry.h"

#include <QString>

#include <functional>

// Faces the windows ask for (Consolas, 宋体, 楷体_GB2312) stand in for installed ones where they are
// missing, chosen for having every character the windows show (℃ included).
void SubstituteMissingFonts();

struct FontInstaller {
    QString targetDir;                     // the fonts folder fonts are installed into
    RegistryStore *registry = nullptr;     // where the display name -> file name values live
    std::function<void()> broadcast;       // tells the system the fonts changed

    // 1 when the font was installed, 0 when it was already there (same file name in the target
    // folder and the same value under its display name) or when the source file does not exist.
    int AddFontFile(const QString &source, const QString &displayName) const;
    void BroadcastFontChange() const;

    // Tries the four Consolas files of fontsFolder; broadcasts once when any was installed.
    // Returns how many were installed. A missing folder installs nothing.
    int InstallFonts(const QString &fontsFolder) const;

    // The installer for this system: the user's (or on Windows the system's) fonts folder.
    static FontInstaller forSystem(RegistryStore *registry);
};
