#pragma once
// thsim's GSM modem behind a simulated line: each host write reaches it whole, and its answers go
// back one piece after the other, at its own times.

#include "gsm_modem.h"
#include "support/sim_line.h"

#include <algorithm>

namespace sim {

class ModemDevice final : public Device {
public:
    explicit ModemDevice(thsim::ModemOptions o = {}) : modem(std::move(o)) {}
    void onFrame(const QByteArray &frame, double atMs, int baud, Line &line) override
    {
        for (const thsim::ModemOutput &out : modem.receive(frame, atMs)) {
            // Pieces due at the same moment must not interleave on the wire.
            const double start = std::max(out.atMs, m_freeAt);
            line.sendToHost(out.bytes, start, baud);
            m_freeAt = start + static_cast<double>(out.bytes.size()) * Line::byteMs(baud);
        }
    }
    // Unsolicited lines (RING) put on the line ahead, at their times.
    void scheduleUnsolicited(Line &line)
    {
        for (const thsim::ModemOutput &out : modem.due(1e12))
            line.deliverAt(out.atMs, out.bytes);
    }

    thsim::GsmModem modem;

private:
    double m_freeAt = 0;
};

} // namespace sim
