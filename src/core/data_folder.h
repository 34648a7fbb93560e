#pragma once
// The data folder holds config.bin, RECData/ and ports/. It is, in this order: the folder given
// with --data-dir, the environment variable THMON_DATA_DIR, the program's own folder when it can
// be written (as the files were always kept beside the program), else the per-user data folder.

#include <QString>

#include <functional>

struct DataFolderChoice {
    QString cliValue;   // --data-dir, empty when not given
    QString envValue;   // THMON_DATA_DIR, empty when unset
    QString programDir; // folder of the executable
    QString perUserDir; // per-user application data folder
    // Whether a folder can be written; empty: try to create a file in it.
    std::function<bool(const QString &)> canWrite;
};

// Picks the folder and creates it when it does not exist yet. Returns an absolute path.
QString resolveDataFolder(const DataFolderChoice &choice);

// When the program's own folder could not be written and the per-user folder was chosen instead
// (a program installed under a read-only folder), a settings file fileName kept beside the program
// is copied into the per-user folder the first time, so the user's settings are not lost. Returns
// the message that tells the user where settings are now kept, or an empty text when nothing was
// to be done.
QString carryOverSettingsFile(const DataFolderChoice &choice, const QString &folder, const QString &fileName);

// The choice for this process: THMON_DATA_DIR from the environment, the executable's folder and
// the per-user application data folder (the application's name must be set before).
DataFolderChoice currentDataFolderChoice(const QString &cliValue);

// Device of serial port n (1 = COM1): "COMn" on Windows; elsewhere dataFolder/ports/COMn when that
// file or link exists (a link to a real device or a pseudo-terminal, even one whose target is
// gone), else /dev/ttyS<n-1>.
QString portDevicePath(int portNumber, const QString &dataFolder);
