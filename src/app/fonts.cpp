/*
 * Makes the fonts the windows ask for usable. SubstituteMissingFonts registers fallback faces in
 * Qt's substitution table. FontInstaller copies the panel font files into a fonts folder and
 * records each file under its display name in a registry store. InstallFonts drives AddFontFile
 * over four file and name pairs and calls BroadcastFontChange only when a file was copied.
 * forSystem fills in the target folder and the change notice for Windows or for other systems.
 */
#include "app/fonts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const QString kFontsKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts");

} // namespace

void SubstituteMissingFonts()
{
    const QStringList cjk{QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                          QStringLiteral("Microsoft YaHei")};
    // Inconsolata is the open face made after Consolas: readings fit the panels as they would there.
    // It has no ℃; DejaVu Sans draws it (the CJK face's ℃ is an empty glyph).
    QFont::insertSubstitutions(QStringLiteral("Consolas"),
                               QStringList{QStringLiteral("Inconsolata"), QStringLiteral("DejaVu Sans")} + cjk);
    QFont::insertSubstitutions(QStringLiteral("宋体"), cjk);
    QFont::insertSubstitutions(QStringLiteral("楷体_GB2312"), cjk);
}

int FontInstaller::AddFontFile(const QString &source, const QString &displayName) const
{
    const QString fileName = QFileInfo(source).fileName();
    const QString target = QDir(targetDir).filePath(fileName);
    if (!QFileInfo::exists(source))
        return 0; // nothing to install; the registry is left as it is
    // Exact comparisons, case included: the file must be listed under its own name.
    const bool present = QDir(targetDir).entryList(QDir::Files).contains(fileName, Qt::CaseSensitive);
    // A file is skipped only when it is in the folder and the stored value equals its file name. A
    // file without its value, or a value without its file, is installed again.
    if (present && registry && registry->RegReadString(kFontsKey, displayName) == fileName)
        return 0;

    QDir().mkpath(targetDir);
    // Any existing copy is removed first, because QFile::copy does not overwrite an existing
    // target.
    QFile::remove(target);
    QFile::copy(source, target);
#ifdef Q_OS_WIN
    AddFontResourceW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(target).utf16()));
#else
    QFontDatabase::addApplicationFont(target);
#endif
    // The value is written after the copy, so a later run finds both parts and skips the file.
    if (registry)
        registry->RegWriteString(kFontsKey, displayName, fileName);
    return 1;
}

void FontInstaller::BroadcastFontChange() const
{
    if (broadcast)
        broadcast();
}

int FontInstaller::InstallFonts(const QString &fontsFolder) const
{
    if (!QFileInfo(fontsFolder).isDir())
        return 0;
    static const std::pair<const char *, const char *> kFonts[] = {
        {"consola.ttf", "Consolas (TrueType)"},
        {"consolab.ttf", "Consolas Bold (TrueType)"},
        {"consolai.ttf", "Consolas Italic (TrueType)"},
        {"consolaz.ttf", "Consolas Bold Italic (TrueType)"},
    };
    int installed = 0;
    for (const auto &[file, name] : kFonts)
        installed += AddFontFile(QDir(fontsFolder).filePath(QLatin1String(file)), QLatin1String(name));
    // One notice covers the whole batch. For example, two of the four files copied gives a result
    // of 2 and a single broadcast.
    if (installed > 0)
        BroadcastFontChange();
    return installed;
}

FontInstaller FontInstaller::forSystem(RegistryStore *registry)
{
    FontInstaller f;
    f.registry = registry;
#ifdef Q_OS_WIN
    f.targetDir = qEnvironmentVariable("windir") + QStringLiteral("\\fonts");
    f.broadcast = [] {
        DWORD_PTR result = 0;
        // SMTO_ABORTIFHUNG skips windows that appear hung, and each window gets at most 1000 ms,
        // so the broadcast cannot stall start-up.
        SendMessageTimeoutW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 1000, &result);
    };
#else
    f.targetDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/fonts");
    const QString dir = f.targetDir;
    // fc-cache -f runs detached on the target folder, so the cache rebuild never holds up the
    // caller.
    f.broadcast = [dir] { QProcess::startDetached(QStringLiteral("fc-cache"), {QStringLiteral("-f"), dir}); };
#endif
    return f;
}
