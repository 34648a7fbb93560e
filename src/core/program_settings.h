#pragma once
// The per-user program-settings store: text values by program name, section and key (the
// registry's "VB and VBA Program Settings" on Windows, an INI file elsewhere).

#include <QString>

class ProgramSettingsStore {
public:
    // file: the INI file used off Windows (empty: the per-user default).
    explicit ProgramSettingsStore(QString appName, QString file = {});

    QString GetSetting(const QString &section, const QString &key, const QString &fallback = {}) const;
    void SaveSetting(const QString &section, const QString &key, const QString &value);

private:
    QString m_app;
    QString m_file;
};
