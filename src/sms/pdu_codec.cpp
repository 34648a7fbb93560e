/*
 * Turns a text and a mainland mobile number into the hexadecimal SMS-SUBMIT unit a PDU-mode modem
 * takes. The number is checked and stripped of +86, its digits are swapped in pairs, and the text
 * is cut to one message and written as UCS-2 hex; BuildPDU joins these behind a fixed header.
 */
#include "sms/pdu_codec.h"

namespace pdu {

namespace {

bool allDigits(const QString &s)
{
    for (const QChar c : s) {
        // Only ASCII digits count; an empty string passes, which leaves length checks to the
        // caller.
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return false;
    }
    return true;
}

// "+86" and 11 digits -> the 11 digits; other 14-character texts are refused. Other lengths are
// left as they are for the caller to judge.
bool stripCountryCode(QString &number)
{
    if (number.size() != 14)
        return true;
    if (!number.startsWith(QLatin1String("+86")))
        return false;
    number = number.right(11);
    return true;
}

// Two upper-case digits, zero-padded: 5 gives "05" and 0x6E gives "6E".
QString hexByte(int v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); }

} // namespace

QString GB2Unicode(const QString &strGB)
{
    QString out;
    out.reserve(strGB.size() * 4);
    for (const QChar c : strGB)
        out += hexByte(c.unicode() >> 8) + hexByte(c.unicode() & 0xFF);
    return out;
}

QString Swap(const QString &digits)
{
    QString out;
    for (int i = 0; i < 12; i += 2) {
        if (i >= digits.size())
            break;
        const QChar first = digits.at(i);
        const QChar second = i + 1 < digits.size() ? digits.at(i + 1) : first;
        out += second;
        out += first;
    }
    return out;
}

QString FitOneMessage(const QString &text)
{
    if (text.size() <= kMaxUnits)
        return text;
    int n = kMaxUnits;
    // If the cut would split a surrogate pair, the high surrogate is dropped too, leaving 69
    // units.
    if (text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate())
        --n;
    return text.left(n);
}

int32_t BuildPDU(const QString &text, const QString &destNo, const QString &smsc, QString &outPdu)
{
    QString dest = destNo;
    if (!stripCountryCode(dest) || !allDigits(dest) || dest.size() != 11 || text.isEmpty())
        return 0;
    dest += u'F';

    QString header;
    const bool formA = !smsc.isEmpty();
    if (formA) {
        QString centre = smsc;
        if (!stripCountryCode(centre) || !allDigits(centre))
            return 0;
        header = QStringLiteral("089168") + Swap(centre + u'F') + QStringLiteral("11000D9168");
    } else {
        header = QStringLiteral("0011000D9168");
    }

    // Longer texts are no valid SMS-SUBMIT unit, and a modem refuses them: the alarm goes out cut.
    const QString ud = GB2Unicode(FitOneMessage(text));
    // UDL counts octets, two hex characters each. For example, "温度" is 8 hex characters, so 4,
    // written "04"; 70 units give "8C".
    QString udl = QString::number(ud.size() / 2, 16).toUpper();
    if (udl.size() == 1)
        udl.prepend(u'0');
    const QString pdu = header + Swap(dest) + QStringLiteral("000800") + udl + ud;
    outPdu = pdu;
    // The announced length leaves out the service-centre part: the 9 octets 08, 91, 68 and six
    // swapped digits in form A, or the single 00 in form B.
    return static_cast<int32_t>(pdu.size() / 2 - (formA ? 9 : 1));
}

} // namespace pdu
