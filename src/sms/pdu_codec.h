#pragma once
// SMS-SUBMIT transfer units (3GPP TS 23.040) as hexadecimal text, for a modem in PDU mode
// (3GPP TS 27.005). One text makes exactly one PDU, in UCS-2, to a mainland mobile number.
//
// Layout, form A (service-centre number known):
//   08 91 68 <6 swapped SMSC octets> 11 00 0D 91 68 <6 swapped destination octets> 00 08 00 UDL UD
// Form B (no service-centre number: the modem uses its own): 00 11 00 0D 91 68 … as above.
// "Swapped": the 11 digits plus "F", pair by pair with both characters exchanged
// ("13800138000" -> "3108108300F0"). The length announced to AT+CMGS counts the octets after the
// service-centre part: PDU characters / 2 - 9 (form A) or - 1 (form B).
//
// Worked example: "温度" to 13912345678 in form B is
//   00 11000D9168 3119325476F8 000800 04 6E295EA6  (40 characters, announced length 19).

#include <QString>

#include <cstdint>

namespace pdu {

// Most UTF-16 units one message can carry (140 octets of UCS-2).
constexpr int kMaxUnits = 70;

// The text's UTF-16 code units, each as four upper-case hexadecimal digits ("A" -> "0041",
// "温" -> "6E29"); a character outside the basic plane gives its two surrogates.
QString GB2Unicode(const QString &strGB);

// The twelve characters of a number plus "F", pair by pair exchanged; shorter input gives what
// its pairs give (a lone last character twice), longer input is cut after twelve characters.
QString Swap(const QString &digits);

// The text cut to at most 70 UTF-16 units, never between the two units of a surrogate pair.
QString FitOneMessage(const QString &text);

// Builds the PDU of text (cut to one message) to destNo ("13912345678" or "+8613912345678")
// through the service centre smsc (empty: form B). Returns the length to announce to AT+CMGS and
// stores the PDU in outPdu, or returns 0 and leaves outPdu untouched when the number, the service
// centre or the text is refused.
int32_t BuildPDU(const QString &text, const QString &destNo, const QString &smsc, QString &outPdu);

} // namespace pdu
