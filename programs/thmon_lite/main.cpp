// thmon_lite: the earlier, temperature-only edition of the monitor.

#include "app/monitor_program.h"

int main(int argc, char **argv) { return RunMonitorProgram(argc, argv, Edition::Lite); }
