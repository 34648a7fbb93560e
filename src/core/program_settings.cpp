/*
 * Reads and writes per-user text settings by section and key. On Windows they live under a
 * registry key named after the program; elsewhere they go into an INI group of that name.
 */
#include "core/program_settings.h"

#include <QSettings>

#include <memory>
#include <QStandardPaths>

ProgramSettingsStore::ProgramSettingsStore(QString appName, QString file) : m_app(std::move(appName)), m_file(std::move(file))
{
#ifndef Q_OS_WIN
    // Off Windows, an empty file name falls back to a per-user INI file.
    if (m_file.isEmpty())
        m_file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/thmon/program-settings.ini");
#endif
}

namespace {

QSettings *open(const QString &app, const QString &file)
{
#ifdef Q_OS_WIN
    Q_UNUSED(file);
    return new QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\") + app,
                         QSettings::NativeFormat);
#else
    auto *s = new QSettings(file, QSettings::IniFormat);
    // Each program gets its own group, so two programs sharing one INI file keep separate
    // sections.
    s->beginGroup(app);
    return s;
#endif
}

} // namespace

QString ProgramSettingsStore::GetSetting(const QString &section, const QString &key, const QString &fallback) const
{
    // Every call opens its own QSettings and deletes it on return; the destructor writes a saved
    // value out.
    std::unique_ptr<QSettings> s(open(m_app, m_file));
    return s->value(section + u'/' + key, fallback).toString();
}

void ProgramSettingsStore::SaveSetting(const QString &section, const QString &key, const QString &value)
{
    std::unique_ptr<QSettings> s(open(m_app, m_file));
    s->setValue(section + u'/' + key, value);
}
