/*
 * Reads and writes registry text values by path: location checks the path's form and root, then
 * open maps it to the native registry on Windows, or elsewhere to a group in one INI file, and
 * both accessors call the two in that order.
 */
#include "core/registry.h"

#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace {

const char *const kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",  "HKEY_USERS",
                              "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};

} // namespace

RegistryStore::RegistryStore(QString storeFile) : m_file(std::move(storeFile))
{
#ifndef Q_OS_WIN
    // Off Windows, an empty storeFile becomes thmon/registry.ini under the per-user generic config
    // location; on Windows, open never uses m_file.
    if (m_file.isEmpty())
        m_file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/thmon/registry.ini");
#endif
}

QString RegistryStore::location(const QString &path)
{
    // Refuses a path that does not start with HKEY_ or that ends in a backslash; only this refusal
    // reports through message, and only when one is set.
    if (!path.startsWith(QLatin1String("HKEY_")) || path.endsWith(u'\\')) {
        if (message)
            message(QStringLiteral("Incorrect Format:\n\n") + path);
        return {};
    }
    const QString root = path.section(u'\\', 0, 0);
    // The first backslash-separated section must match a kRoots entry exactly; an unknown root
    // such as "HKEY_FOO" is refused silently.
    if (std::none_of(std::begin(kRoots), std::end(kRoots), [&](const char *r) { return root == QLatin1String(r); }))
        return {};
    return path;
}

std::unique_ptr<QSettings> RegistryStore::open(const QString &location) const
{
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(location, QSettings::NativeFormat);
#else
    auto store = std::make_unique<QSettings>(m_file, QSettings::IniFormat);
    // Backslashes become slashes, so "HKEY_USERS\A\B" opens the nested group HKEY_USERS/A/B of the
    // INI file.
    store->beginGroup(QString(location).replace(u'\\', u'/'));
    return store;
#endif
}

QString RegistryStore::RegReadString(const QString &path, const QString &valueName)
{
    const QString loc = location(path);
    if (loc.isEmpty())
        return {};
    const auto store = open(loc);
    // A missing value gives "Error", while a refused path gives an empty string.
    if (!store->contains(valueName))
        return QStringLiteral("Error");
    QString v = store->value(valueName).toString();
    // Embedded NULs become blanks before trimming, so "abc" followed by two NULs reads as "abc".
    v.replace(QChar(0), u' ');
    return v.trimmed();
}

void RegistryStore::RegWriteString(const QString &path, const QString &valueName, const QString &text)
{
    const QString loc = location(path);
    if (loc.isEmpty())
        return;
    open(loc)->setValue(valueName, text);
}
