#pragma once
// The monitor program, windowed: command line, settings, splash, main window. Both editions run it;
// the lite edition without auto-detection, database or modem.

#include "core/program_context.h"

int RunMonitorProgram(int argc, char **argv, Edition edition);
