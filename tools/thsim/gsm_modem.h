#pragma once
// The simulated GSM modem: the AT commands of 3GPP TS 27.005 that the monitor uses to send an SMS
// in PDU mode, answered as a modem with echo on answers them.
//
//   host                       modem
//   AT<CR>                     AT<CR>  <CR><LF>OK<CR><LF>
//   AT+CMGF=0<CR>              AT+CMGF=0<CR>  <CR><LF>OK<CR><LF>
//   AT+CSCA?<CR>               AT+CSCA?<CR>  <CR><LF>+CSCA: "+8613800100500",145<CR><LF><CR><LF>OK<CR><LF>
//   AT+CMGS=19<CR>             AT+CMGS=19<CR>  <CR><LF>>␣
//   0891…5EA6<Ctrl-Z>          0891…5EA6   (2 s later) <CR><LF>+CMGS: 1<CR><LF><CR><LF>OK<CR><LF>
//
// Any other command is answered ERROR; the modem offers PDU mode only (+CMGF=0). The PDU is the
// service centre field (its length octet 00 when the number set with +CSCA is to be used) followed
// by the SMS-SUBMIT of 3GPP TS 23.040; +CMGS=<n> announces the octets of the SMS-SUBMIT alone. A PDU
// that does not decode, or whose length is not the one announced, is refused with
// "+CMS ERROR: 304" (invalid PDU mode parameter). ESC instead of Ctrl-Z cancels the message and the
// command ends with OK. Ctrl-Z or ESC outside PDU input discard the command line typed so far (the
// rest of a message the modem did not ask for). A line feed after the carriage return is ignored.
//
// Time is explicit: every call gets the current time in milliseconds since the start and returns
// what the modem writes back, each piece with the time it reaches the host. The modem works through
// one command at a time: one that arrives while an answer is still due starts when that answer is
// out, so its output never overtakes earlier output. With the default timing, AT<CR> arriving at
// 1000 ms is echoed at 1000 and answered OK at 1020; AT+CMGS=19<CR> at 1000 gives its echo at 1000
// and the prompt at 1020; the PDU arriving at 1100 is echoed at 1100 and "+CMGS: 1" follows at 3100,
// after the network took 2000 ms to accept the message (at 1120 with pduEcho off).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace thsim {

struct ModemOptions {
    bool echo = true;    // commands (and the PDU) echoed back
    bool pduEcho = true; // false: commands echoed, the PDU not, and "+CMGS:" comes at once
    // Commands answered ERROR, and commands not answered at all (not even echoed), by name: "AT",
    // "CMGF", "CSCA", "CMGS" (case and a leading "AT+" do not matter).
    QStringList errorOn;
    QStringList silentOn;
    double ringAfterMs = -1;                 // one unsolicited RING this long after the start
    QString csca = QStringLiteral("+8613800100500"); // service centre; may be empty
    bool rejectLong = false;                 // refuse user data longer than 140 octets
    double answerDelayMs = 20;               // from a command to its final answer or prompt
    double submitDelayMs = 2000;             // from the PDU to "+CMGS: <ref>"
};

struct SentSms {
    QString number; // "+<digits>" for an international number
    QString text;
    bool operator==(const SentSms &) const = default;
};

struct ModemOutput {
    double atMs = 0;
    QByteArray bytes;
    std::optional<SentSms> submitted; // the message that this "+CMGS:" reports as sent
};

class GsmModem {
public:
    explicit GsmModem(ModemOptions options = {});

    // Bytes written by the host, arriving at atMs; commands may come in pieces. Returns the modem's
    // answers in the order they reach the host (an echo first).
    QList<ModemOutput> receive(const QByteArray &bytes, double atMs);
    // Unsolicited output due up to atMs (the RING), each once.
    QList<ModemOutput> due(double atMs);
    // When the next unsolicited output is due, if any is still to come.
    std::optional<double> nextDueMs() const;

    // The messages accepted so far, in order.
    const QList<SentSms> &sent() const { return m_sent; }

private:
    void command(const QByteArray &line, double atMs, QList<ModemOutput> &out);
    void endPdu(bool cancelled, double atMs, QList<ModemOutput> &out);
    bool listed(const QStringList &names, const QString &name) const;

    ModemOptions m_options;
    bool m_pduInput = false;
    QByteArray m_line;     // command line so far, or the PDU text so far
    int m_announced = 0;   // octets announced by +CMGS=<n>
    double m_busyUntil = 0; // when the last answer is out
    int m_reference = 0;   // TP-Message-Reference of the last message, 0-255
    bool m_rung = false;
    QList<SentSms> m_sent;
};

// Decodes an SMS-SUBMIT PDU given in hex text as it follows +CMGS: the service centre field first
// (its length octet 00 when there is none), then the SMS-SUBMIT. Gives the destination number
// ("+<digits>" when its type of number is international, type of address 0x91) and the text (data
// coding scheme 0x00 GSM 7-bit default alphabet, 0x08 UCS-2, 0x04 8-bit read as Latin-1; a user data
// header, as in the parts of a long message, is skipped). nullopt when malformed.
std::optional<SentSms> decodeSubmitPdu(const QString &hex);

} // namespace thsim
