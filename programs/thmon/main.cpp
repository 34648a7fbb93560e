// thmon: the RS485 temperature and humidity monitor.

#include "app/monitor_program.h"

int main(int argc, char **argv) { return RunMonitorProgram(argc, argv, Edition::Monitor); }
