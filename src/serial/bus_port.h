#pragma once
// BusPort: what cDevice_MERO13 needs from a port object to put requests on the sensor bus and take
// the replies, and nothing more. The monitor's cComm and the lite edition's MSComm each serve it
// through a small adapter declared next to them (cCommBusPort, MSCommBusPort), so the device talks
// to either port in the same way.
//
// An adapter watches its port object without owning it: once the port object is gone the adapter
// is a closed port that cannot be opened (open gives 1) and has nothing to read.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>

class BusPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // What was taken from the port: the bytes, and the length the port object reports for them.
    struct Received {
        QByteArray data;
        int32_t len = 0;
    };

    virtual bool isOpen() const = 0;
    // Opens the port at 8N1; 0 opened, otherwise the port object's failure number.
    virtual int32_t open(int32_t port, int32_t baud) = 0;
    virtual void close() = 0;
    // The port object's description of its last failure.
    virtual QString lastError() const = 0;
    // Writes the bytes; the caller checks isOpen.
    virtual void write(const QByteArray &frame) = 0;
    // Everything received and not yet taken.
    virtual Received takeData() = 0;
    // Drops every received byte not yet taken; how many there were.
    virtual int discardPending() = 0;

signals:
    // Received bytes are ready to be taken; when exactly depends on the port object (cComm: once
    // the line has been quiet after a burst; MSComm: whenever bytes arrive).
    void dataArrived();
    // The port object's device went away; the port is closed by then.
    void portLost(const QString &reason);
};
