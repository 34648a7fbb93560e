/*
 * Lets the user read or set the address of a lone sensor through the monitoring service's bus
 * device: requests go out as hex text, and any reply of at least five bytes that comes while the
 * service holds the bus is reported as AddressRead with its fifth byte.
 */
#include "monitoring/station_address_tool.h"

StationAddressTool::StationAddressTool(MonitorService &service, QObject *parent)
    : QObject(parent), m_service(service), m_device(service.Context().device)
{
    connect(&m_device, &cDevice_MERO13::DataCome, this, [this](const QByteArray &bytes, int32_t) {
        // In a read reply (address, function, byte count, value high, value low) byte 4 is the low
        // byte of register 1.
        if (m_service.BusTaken() && bytes.size() >= 5)
            emit AddressRead(static_cast<uint8_t>(bytes[4]));
    });
}

StationAddressTool::~StationAddressTool() { Release(); }

bool StationAddressTool::MonitoringRuns() const { return m_service.Context().settings.WorkState == 1; }

void StationAddressTool::TakeBus() { m_service.TakeBus(); }

int32_t StationAddressTool::OpenPort(int port, int baud)
{
    // A port already open is kept as it is: the given port and rate are then not used.
    if (m_device.IsWorking())
        return 0;
    return m_device.OpenComm(port, baud);
}

QString StationAddressTool::LastError() const { return m_device.LastError(); }

void StationAddressTool::ReadAddress() { m_device.SendDataHexStr(QStringLiteral("00 03 00 01 00 01")); }

void StationAddressTool::SetAddress(int addr)
{
    // The address is written as two upper-case hex digits, so 10 gives "0A" and 255 gives "FF".
    m_device.SendDataHexStr(QStringLiteral("00 06 00 01 00 ") + QStringLiteral("%1").arg(addr, 2, 16, QLatin1Char('0')).toUpper());
}

void StationAddressTool::Release() { m_service.ReleaseBus(); }
