#pragma once
// The station-address tool: reads or sets the address of the one sensor on the bus by broadcast
// (station 0): "00 03 00 01 00 01" reads register 1, "00 06 00 01 00 nn" writes nn to it. It
// borrows the bus port from the monitoring (WorkState 2, monitoring stopped first when it runs) and
// gives it back, closed, with Release.

#include "monitoring/monitor_service.h"

#include <QObject>

class StationAddressTool : public QObject {
    Q_OBJECT
public:
    explicit StationAddressTool(MonitorService &service, QObject *parent = nullptr);
    ~StationAddressTool() override;

    // Monitoring runs: borrowing the bus would stop it (the user is asked first).
    bool MonitoringRuns() const;
    // Borrows the bus, also when monitoring was stopped, so that the reply is taken and the port
    // closed again on Release.
    void TakeBus();
    // Opens the bus port at port and rate unless it is open; the port object's result (0: open).
    int32_t OpenPort(int port, int baud);
    QString LastError() const;
    void ReadAddress();
    // addr 1…255.
    void SetAddress(int addr);
    void Release();

signals:
    // The sensor answered with its address.
    void AddressRead(int addr);

private:
    MonitorService &m_service;
    cDevice_MERO13 &m_device;
};
