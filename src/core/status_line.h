#pragma once
// How serious a status line is: the headless monitor prints it with this tag (INFO, WARN, ERROR);
// the windows show every level in the data monitor.

enum class StatusLevel { Info, Warning, Error };
