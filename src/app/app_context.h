#pragma once
// The program-wide objects of the monitor, created by main() (or by a test) and handed to the
// windows. Nothing else is global.

#include "core/settings.h"
#include "protocol/device_mero13.h"
#include "runtime/runtime.h"
#include "serial/port_driver.h"
#include "sms/sms_sender.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class cAutoComm;
class cDB;
class cDTU;
class DbClient;
class DbWriter;

// Which program runs: the monitor, or its earlier temperature-only edition (version-2 settings
// file, MSComm-style bus port, no SMS, database or history windows).
enum class Edition { Monitor, Lite };

struct AppContext {
    enum class MessageIcon { Information, Warning, Critical, Question };

    AppContext(rt::Runtime &rt, QString folder, PortDriverFactory drivers, Edition ed = Edition::Monitor)
        : runtime(rt), edition(ed), dataFolder(std::move(folder)), portDrivers(std::move(drivers)),
          liteFile(settings),
          settingsFile(ed == Edition::Lite ? static_cast<SettingsRecord &>(liteFile) : settings, dataFolder),
          device(rt)
    {
        if (ed == Edition::Lite) {
            title = QStringLiteral("RS485温湿度监控系统 Norvane V1.0");
            programName = QStringLiteral("thmon_lite");
            liteFile.setDefaults();
        }
    }

    bool lite() const { return edition == Edition::Lite; }

    QString recFolder() const { return dataFolder + QStringLiteral("/RECData"); }

    // Copies a status line into the data monitor window when it is open; dropped otherwise.
    void DebugLog(const QString &text) const
    {
        if (debugLogSink)
            debugLogSink(text);
    }

    rt::Runtime &runtime;
    Edition edition;
    QString dataFolder;
    PortDriverFactory portDrivers;
    Settings settings; // in the lite edition only the fields of its version-2 file are used
    LiteFileRecord liteFile;
    SettingsFile settingsFile;
    cDevice_MERO13 device;
    // Where alarm messages go: the modem (set by the main window) unless a test puts its own here.
    ISmsSender *sms = nullptr;
    // The GSM modem object, made by the main window.
    cDTU *dtu = nullptr;
    cAutoComm *autoComm = nullptr; // the shared auto-detection object (none in the lite edition)
    bool startupFlag = false;
    QString title = QStringLiteral("RS485温湿度监控系统 Norvane V2.0");

    std::function<void(const QString &)> debugLogSink;
    // Shows a message to the user (a message box in the program; tests capture it).
    std::function<void(const QString &title, const QString &text, MessageIcon icon)> message;
    // The message function for a result that is either fine (information) or not (warning).
    std::function<void(const QString &, const QString &, bool)> reporter()
    {
        return [this](const QString &heading, const QString &text, bool ok) {
            if (message)
                message(heading, text, ok ? MessageIcon::Information : MessageIcon::Warning);
        };
    }
    // Asks a yes/no question; true for Yes.
    std::function<bool(const QString &title, const QString &text)> ask;
    // The shared database, on its own thread (connected with the stored ConnectString when it can
    // be), and the writer that fills it.
    DbClient *dbClient = nullptr;
    DbWriter *dbWriter = nullptr;
    // Where the settings dialogs keep their list positions (per user).
    QString programSettingsFile;
    QString programName = QStringLiteral("thmon");
};
