/*
 * Turns typed quantities into the texts shown in panels and day files: FromRaw separates the
 * sensor's error marker from values, PanelText chooses by kind and then by status, and RecordText
 * reuses PanelText only for the lite edition.
 */
#include "core/station_reading.h"

Quantity Quantity::FromRaw(int16_t raw)
{
    if (raw == kSensorErrorRaw)
        return {Kind::SensorError, 0};
    return {Kind::Value, raw};
}

QString PanelText(const Quantity &q, StationStatus status, const QString &failedText)
{
    switch (q.kind) {
    case Quantity::Kind::Value: return q.ValueText();
    case Quantity::Kind::SensorError: return kSensorErrorText;
    case Quantity::Kind::Absent: break;
    }
    // A valid reply without the quantity: the lite edition's humidity, which it never reads.
    if (status == StationStatus::Ok)
        return QString();
    // Every status other than Ok and NoReading, such as Stale or NoReply, shows the caller's
    // failedText.
    return status == StationStatus::NoReading ? kNoValueText : failedText;
}

QString RecordText(const Quantity &q, StationStatus status, bool lite, const QString &failedText)
{
    if (lite)
        return PanelText(q, status, failedText);
    return q.IsValue() ? q.ValueText() : kNoValueText;
}
