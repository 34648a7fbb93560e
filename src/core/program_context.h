#pragma once
// What every window and service of a program may see: the runtime, the edition, the data folder,
// the settings record and its file, and the ways to tell the user something. Created by main() (or
// a test); nothing else is global. The monitor's own objects (bus device, port drivers) are added
// by AppContext (monitoring/app_context.h).

#include "core/settings.h"
#include "runtime/runtime.h"

#include <QString>

#include <functional>

// Which program runs: the monitor, or its earlier temperature-only edition (version-2 settings
// file, MSComm-style bus port, no SMS, database or history windows).
enum class Edition { Monitor, Lite };

struct ProgramContext {
    enum class MessageIcon { Information, Warning, Critical, Question };

    ProgramContext(rt::Runtime &rt, QString folder, Edition ed = Edition::Monitor)
        : runtime(rt), edition(ed), dataFolder(std::move(folder)), liteFile(settings),
          settingsFile(ed == Edition::Lite ? static_cast<SettingsRecord &>(liteFile) : settings, dataFolder)
    {
        if (ed == Edition::Lite) {
            title = QStringLiteral("RS485温湿度监控系统 Norvane V1.0");
            programName = QStringLiteral("thmon_lite");
            liteFile.setDefaults();
        }
    }
    ProgramContext(const ProgramContext &) = delete;
    ProgramContext &operator=(const ProgramContext &) = delete;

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
    Settings settings; // in the lite edition only the fields of its version-2 file are used
    LiteFileRecord liteFile;
    SettingsFile settingsFile;
    bool startupFlag = false;
    QString title = QStringLiteral("RS485温湿度监控系统 Norvane V2.0");
    // Where the settings dialogs keep their list positions (per user).
    QString programSettingsFile;
    QString programName = QStringLiteral("thmon");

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
};
