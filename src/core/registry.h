#pragma once
// Registry text values, addressed by a path such as
// "HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Fonts". On Windows this is the
// registry itself; elsewhere a per-user store of the same shape (an INI file).

#include <QString>

#include <functional>
#include <memory>

class QSettings;

class RegistryStore {
public:
    // storeFile: the INI file used off Windows (empty: the per-user default).
    explicit RegistryStore(QString storeFile = {});

    // The value as text, NULs turned into blanks and trimmed; "Error" when it cannot be read (a
    // missing value included). A malformed path is refused with a message and gives "".
    QString RegReadString(const QString &path, const QString &valueName);
    void RegWriteString(const QString &path, const QString &valueName, const QString &text);

    // Where the "Incorrect Format:" message goes (a message box in the programs).
    std::function<void(const QString &)> message;

private:
    // The store location for a path, or empty when the path is refused.
    QString location(const QString &path);
    std::unique_ptr<QSettings> open(const QString &location) const;

    QString m_file;
};
