/*
 * Simulates a GSM modem that talks to the host in PDU mode. receive splits host bytes into command
 * lines ended by CR; after AT+CMGS=n, characters are gathered as PDU text until Ctrl-Z sends it or
 * Esc cancels it. Each result is a ModemOutput of time, bytes and an optional sent SMS. endPdu
 * decodes the SMS-SUBMIT with parseSubmit and accepts it only when its TPDU length equals the
 * announced n. m_busyUntil makes every answer wait for the one before, and due together with
 * nextDueMs yields a single unsolicited RING after the configured time.
 */
#include "gsm_modem.h"

#include <algorithm>

namespace thsim {

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kEsc = 0x1B;
// The most user data one SMS can carry.
constexpr int kMaxUserDataOctets = 140;

// The GSM 7-bit default alphabet (3GPP TS 23.038); 0x1B escapes to the extension table.
constexpr char16_t kGsmAlphabet[] =
    u"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ\x1BÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
    u"¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";
// 128 septets plus the terminating null of the literal.
static_assert(std::size(kGsmAlphabet) == 128 + 1);

// Used for the septet after an escape; values missing from the extension table fall back to the
// main table.
QChar gsmExtension(int septet)
{
    switch (septet) {
    case 0x0A: return QChar(u'\f');
    case 0x14: return QChar(u'^');
    case 0x28: return QChar(u'{');
    case 0x29: return QChar(u'}');
    case 0x2F: return QChar(u'\\');
    case 0x3C: return QChar(u'[');
    case 0x3D: return QChar(u'~');
    case 0x3E: return QChar(u']');
    case 0x40: return QChar(u'|');
    case 0x65: return QChar(u'€');
    case 0x1B: return QChar(u' '); // escape to a further table, of which none is defined
    default: return QChar(kGsmAlphabet[septet]); // not in the extension table: the main table's
    }
}

// Septets first…first+count-1 of 7-bit packed user data.
QString unpackGsm7(const QByteArray &ud, int first, int count)
{
    QString text;
    bool escaped = false;
    // Septet i starts at bit 7i. Septet 3, for example, starts at bit 21: the top 3 bits of octet
    // 2 are joined with octet 3 shifted left by 3. Only at bit offsets 0 and 1 does a septet fit
    // in one octet.
    for (int i = first; i < first + count; ++i) {
        const int bit = i * 7;
        const int at = bit / 8;
        int v = static_cast<uint8_t>(ud[at]) >> (bit % 8);
        if (bit % 8 > 1)
            v |= static_cast<uint8_t>(ud[at + 1]) << (8 - bit % 8);
        v &= 0x7F;
        // The escape septet itself adds no character; it only sends the next septet to the
        // extension table.
        if (escaped)
            text += gsmExtension(v);
        else if (v != 0x1B)
            text += QChar(kGsmAlphabet[v]);
        // An escape that is read as an escaped septet does not start a new escape.
        escaped = !escaped && v == 0x1B;
    }
    return text;
}

// Digits of an address in semi-octets, low nibble first.
QString semiOctets(const QByteArray &octets, int digits)
{
    // Only digits nibbles are read, so the 0xF filler of an odd count is never reached; an 0xF
    // among the digits gives an empty result.
    static const char symbols[] = "0123456789*#abc";
    QString out;
    for (int i = 0; i < digits; ++i) {
        const int b = static_cast<uint8_t>(octets[i / 2]);
        const int nibble = i % 2 ? b >> 4 : b & 0x0F;
        if (nibble == 0x0F)
            return {};
        out += QLatin1Char(symbols[nibble]);
    }
    return out;
}

enum class Alphabet { Gsm7, Data8, Ucs2 };

std::optional<Alphabet> alphabetOf(int dcs)
{
    // Compressed text, the reserved alphabet value and other coding groups give nullopt.
    if ((dcs & 0xC0) == 0x00) { // general data coding: bit 5 compressed, bits 3-2 the alphabet
        if (dcs & 0x20)
            return std::nullopt;
        switch ((dcs >> 2) & 3) {
        case 0: return Alphabet::Gsm7;
        case 1: return Alphabet::Data8;
        case 2: return Alphabet::Ucs2;
        default: return std::nullopt;
        }
    }
    if ((dcs & 0xF0) == 0xF0) // data coding/message class: bit 2 8-bit data, else 7-bit
        return dcs & 0x04 ? Alphabet::Data8 : Alphabet::Gsm7;
    return std::nullopt;
}

class Reader {
public:
    explicit Reader(QByteArray octets) : m_octets(std::move(octets)) {}
    // Negative counts are refused; octet and take do no checks of their own.
    bool has(qsizetype n) const { return n >= 0 && m_pos + n <= m_octets.size(); }
    int octet() { return static_cast<uint8_t>(m_octets[m_pos++]); } // after has(1)
    QByteArray take(qsizetype n)                                     // after has(n)
    {
        m_pos += n;
        return m_octets.mid(m_pos - n, n);
    }
    qsizetype pos() const { return m_pos; }
    bool atEnd() const { return m_pos == m_octets.size(); }

private:
    QByteArray m_octets;
    qsizetype m_pos = 0;
};

struct Submit {
    SentSms sms;
    int tpduOctets = 0;     // the SMS-SUBMIT alone, as +CMGS=<n> counts it
    int userDataOctets = 0; // TP-User-Data, the header included
};

std::optional<Submit> parseSubmit(const QString &hex)
{
    const auto isHex = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    };
    // Odd lengths and non-hex characters are refused before fromHex.
    if (hex.size() % 2 != 0 || !std::all_of(hex.begin(), hex.end(), isHex))
        return std::nullopt;
    Reader r(QByteArray::fromHex(hex.toLatin1()));

    if (!r.has(1))
        return std::nullopt;
    // The SMSC address is skipped; tpduStart marks where the length that +CMGS counts begins.
    const int smscLength = r.octet();
    if (!r.has(smscLength))
        return std::nullopt;
    r.take(smscLength);
    const qsizetype tpduStart = r.pos();

    // First octet: TP-MTI (bits 1-0, 01 SMS-SUBMIT), TP-VPF (bits 4-3), TP-UDHI (bit 6). Then TP-MR.
    if (!r.has(3))
        return std::nullopt;
    const int first = r.octet();
    if ((first & 0x03) != 0x01)
        return std::nullopt;
    r.octet();

    // TP-DA: digit count, type of address, digits.
    const int digits = r.octet();
    // More than 20 digits is refused; the digits take (digits + 1) / 2 octets.
    if (digits > 20 || !r.has(1 + (digits + 1) / 2))
        return std::nullopt;
    const int typeOfAddress = r.octet();
    const int typeOfNumber = (typeOfAddress >> 4) & 7;
    if (typeOfNumber == 5) // alphanumeric: no number to send to
        return std::nullopt;
    const QString number = semiOctets(r.take((digits + 1) / 2), digits);
    // The length differs only when an 0xF nibble ended the digits early.
    if (number.size() != digits)
        return std::nullopt;

    // TP-PID, TP-DCS, TP-VP (none, 1 octet relative, 7 octets enhanced or absolute), TP-UDL.
    const int vpOctets = (first >> 3 & 3) == 0 ? 0 : (first >> 3 & 3) == 2 ? 1 : 7;
    if (!r.has(2 + vpOctets + 1))
        return std::nullopt;
    r.octet();
    const auto alphabet = alphabetOf(r.octet());
    if (!alphabet)
        return std::nullopt;
    r.take(vpOctets);
    const int udl = r.octet(); // septets for the 7-bit alphabet, else octets
    // Septets are rounded up to whole octets: 10 septets are 70 bits, so (70 + 7) / 8 = 9 octets.
    const int udOctets = *alphabet == Alphabet::Gsm7 ? (udl * 7 + 7) / 8 : udl;
    if (!r.has(udOctets))
        return std::nullopt;
    const QByteArray ud = r.take(udOctets);
    // Octets after the user data make the PDU invalid.
    if (!r.atEnd())
        return std::nullopt;

    int headerOctets = 0;
    if (first & 0x40) {
        if (ud.isEmpty())
            return std::nullopt;
        // The header length octet does not count itself, hence the 1 +.
        headerOctets = 1 + static_cast<uint8_t>(ud[0]);
        if (headerOctets > ud.size())
            return std::nullopt;
    }
    QString text;
    if (*alphabet == Alphabet::Gsm7) {
        // A 6-octet header is 48 bits, so (48 + 6) / 7 = 7 septets, and the text starts at septet
        // 7.
        const int headerSeptets = (headerOctets * 8 + 6) / 7; // the header padded to a septet
        if (headerSeptets > udl)
            return std::nullopt;
        text = unpackGsm7(ud, headerSeptets, udl - headerSeptets);
    } else if (*alphabet == Alphabet::Ucs2) {
        // UCS-2 text is big-endian 16-bit units after the header, so an odd count is refused.
        if ((ud.size() - headerOctets) % 2 != 0)
            return std::nullopt;
        for (qsizetype i = headerOctets; i < ud.size(); i += 2)
            text += QChar(static_cast<char16_t>(static_cast<uint8_t>(ud[i]) << 8 | static_cast<uint8_t>(ud[i + 1])));
    } else {
        // 8-bit data is read as Latin-1.
        text = QString::fromLatin1(ud.mid(headerOctets));
    }

    const bool international = typeOfNumber == 1;
    // Type of number 1 gets a leading '+'; tpduOctets runs from tpduStart to the end of the PDU.
    return Submit{{international ? QLatin1Char('+') + number : number, text},
                  static_cast<int>(r.pos() - tpduStart), udOctets};
}

// "at+cmgs=19" -> "CMGS", "AT" -> "AT", "ATE0" -> "E0"; the same for names in the options.
QString commandName(const QString &text)
{
    QString t = text.trimmed().toUpper();
    if (t.startsWith(QLatin1String("AT")))
        t.remove(0, 2);
    if (t.startsWith(u'+'))
        t.remove(0, 1);
    if (t.isEmpty())
        return QStringLiteral("AT");
    qsizetype n = 0;
    while (n < t.size() && t[n].isLetterOrNumber())
        ++n;
    return t.left(n);
}

} // namespace

std::optional<SentSms> decodeSubmitPdu(const QString &hex)
{
    const auto submit = parseSubmit(hex);
    return submit ? std::optional<SentSms>(submit->sms) : std::nullopt;
}

GsmModem::GsmModem(ModemOptions options) : m_options(std::move(options)) {}

bool GsmModem::listed(const QStringList &names, const QString &name) const
{
    // The option names go through commandName too, so "at+cmgs" and "CMGS" match.
    return std::any_of(names.begin(), names.end(), [&](const QString &n) { return commandName(n) == name; });
}

QList<ModemOutput> GsmModem::receive(const QByteArray &bytes, double atMs)
{
    QList<ModemOutput> out;
    // Gathers this call's PDU characters so they are echoed as one output.
    QByteArray pduEcho; // the PDU text of this write, echoed as it arrives
    const auto flushPduEcho = [&] {
        if (!pduEcho.isEmpty() && m_options.echo && m_options.pduEcho)
            out.append({std::max(atMs, m_busyUntil), pduEcho, {}});
        pduEcho.clear();
    };
    for (const char c : bytes) {
        if (m_pduInput) {
            // Ctrl-Z sends and Esc cancels; the echo is flushed first, so it comes before the
            // answer.
            if (c == kCtrlZ || c == kEsc) {
                flushPduEcho();
                endPdu(c == kEsc, atMs, out);
            } else {
                m_line += c;
                pduEcho += c;
            }
        } else if (c == '\r') {
            const QByteArray line = m_line;
            m_line.clear();
            command(line, atMs, out);
        } else if (c == kCtrlZ || c == kEsc) {
            m_line.clear();
        } else if (c != '\n') {
            m_line += c;
        }
    }
    // A PDU still open at the end of the bytes has its echo sent now, and the rest follows in a
    // later call.
    if (m_pduInput)
        flushPduEcho();
    return out;
}

void GsmModem::command(const QByteArray &line, double atMs, QList<ModemOutput> &out)
{
    const QString text = QString::fromLatin1(line).trimmed().toUpper();
    const QString name = commandName(text);
    // A silenced command gives no echo and no answer, and it leaves m_busyUntil alone; an empty
    // line is never silenced.
    if (!text.isEmpty() && listed(m_options.silentOn, name))
        return;
    // Nothing starts before the previous answer is out.
    const double start = std::max(atMs, m_busyUntil);
    if (m_options.echo)
        out.append({start, line + '\r', {}});
    // An empty line is only echoed.
    if (text.isEmpty())
        return;

    const double answerAt = start + m_options.answerDelayMs;
    m_busyUntil = answerAt;
    // Commands not handled below, and an AT+CMGS= without a positive count, are answered ERROR.
    QByteArray answer = "\r\nERROR\r\n";
    if (listed(m_options.errorOn, name)) {
        // answered ERROR whatever it asks
    } else if (text == QLatin1String("AT") || text == QLatin1String("AT+CMGF=0")) {
        answer = "\r\nOK\r\n";
    } else if (text == QLatin1String("AT+CSCA?")) {
        // Type 145 for an international number, 129 otherwise.
        const QString type = m_options.csca.startsWith(u'+') ? QStringLiteral("145") : QStringLiteral("129");
        answer = QStringLiteral("\r\n+CSCA: \"%1\",%2\r\n\r\nOK\r\n").arg(m_options.csca, type).toLatin1();
    } else if (text.startsWith(QLatin1String("AT+CMGS="))) {
        bool ok = false;
        const int n = text.mid(8).toInt(&ok);
        if (ok && n > 0) {
            answer = "\r\n> ";
            m_pduInput = true;
            // Compared in endPdu with the TPDU length, which leaves out the SMSC part.
            m_announced = n;
        }
    }
    out.append({answerAt, answer, {}});
}

void GsmModem::endPdu(bool cancelled, double atMs, QList<ModemOutput> &out)
{
    const QString pdu = QString::fromLatin1(m_line);
    m_line.clear();
    m_pduInput = false;
    const double start = std::max(atMs, m_busyUntil);
    const auto answer = [&](double delayMs, const QByteArray &bytes, std::optional<SentSms> sms = {}) {
        // Every answer pushes m_busyUntil forward.
        m_busyUntil = start + delayMs;
        out.append({m_busyUntil, bytes, std::move(sms)});
    };
    // A cancelled PDU sends nothing and is answered OK.
    if (cancelled)
        return answer(m_options.answerDelayMs, "\r\nOK\r\n");
    const auto submit = parseSubmit(pdu);
    // A PDU that does not decode, does not match the announced length, or, with rejectLong, has
    // more than 140 user data octets, gets error 304.
    if (!submit || submit->tpduOctets != m_announced ||
        (m_options.rejectLong && submit->userDataOctets > kMaxUserDataOctets))
        return answer(m_options.answerDelayMs, "\r\n+CMS ERROR: 304\r\n");
    m_sent.append(submit->sms);
    // The reference grows before it is reported and wraps from 255 to 0.
    m_reference = (m_reference + 1) % 256;
    // submitDelayMs applies only with pduEcho set; otherwise the usual answer delay is used.
    answer(m_options.pduEcho ? m_options.submitDelayMs : m_options.answerDelayMs,
           "\r\n+CMGS: " + QByteArray::number(m_reference) + "\r\n\r\nOK\r\n", submit->sms);
}

QList<ModemOutput> GsmModem::due(double atMs)
{
    const auto next = nextDueMs();
    // RING comes out only once its time has passed, and it is stamped with the ring time, not
    // atMs.
    if (!next || *next > atMs)
        return {};
    m_rung = true;
    return {{*next, "\r\nRING\r\n", {}}};
}

std::optional<double> GsmModem::nextDueMs() const
{
    // A negative ringAfterMs means never, and after one ring there is no other.
    if (m_options.ringAfterMs < 0 || m_rung)
        return std::nullopt;
    return m_options.ringAfterMs;
}

} // namespace thsim
