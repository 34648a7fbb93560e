#pragma once
// The monitor without any window or display (`thmon --headless`), for a monitoring PC without a
// screen that the system starts at boot. It runs the same assembly (MonitorAssembly) as the main
// window: monitoring and recording start at once, alarms go through the modem, rows into the
// database.
//
// One status line per event goes to standard output, each beginning with its local time in ISO 8601
// and a level (INFO, WARN, ERROR); quiet keeps the warnings and errors only. No password is ever
// written. Signals: SIGTERM and SIGINT stop cleanly (exit status 0); SIGHUP reads config.bin again
// and applies it as confirming the settings dialog does, reopening the bus port and reconnecting
// the modem when their port or rate changed. Settings are never saved. On Windows a console
// control event (Ctrl+C, the console closed, logoff, shutdown) stops cleanly; there is no reload.

#include <QString>

// Exit status when the data folder cannot be read or created.
constexpr int kExitNoDataFolder = 3;

// Runs until a stopping signal; returns the exit status. dataDir is --data-dir (empty: the usual
// choice of folder).
int RunHeadless(int argc, char **argv, const QString &dataDir, bool quiet);
