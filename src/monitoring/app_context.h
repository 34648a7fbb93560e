#pragma once
// The monitor's program-wide objects: what every window sees (ProgramContext), plus the bus device
// object, the port drivers and the shared auto-detection object. Created by main() (or a test) and
// handed to the monitoring service and the windows.

#include "core/program_context.h"
#include "protocol/device_mero13.h"
#include "serial/port_driver.h"

class cAutoComm;

struct AppContext : ProgramContext {
    AppContext(rt::Runtime &rt, QString folder, PortDriverFactory drivers, Edition ed = Edition::Monitor)
        : ProgramContext(rt, std::move(folder), ed), portDrivers(std::move(drivers)), device(rt)
    {
    }

    PortDriverFactory portDrivers;
    cDevice_MERO13 device;
    cAutoComm *autoComm = nullptr; // the shared auto-detection object (none in the lite edition)
};
