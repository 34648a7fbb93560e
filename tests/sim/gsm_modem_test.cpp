#include "gsm_modem.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using thsim::GsmModem;
using thsim::ModemOptions;
using thsim::ModemOutput;
using thsim::SentSms;

namespace {

// What the modem said, as (time, bytes) pairs that print readably when a test fails.
using Said = std::vector<std::pair<double, std::string>>;

Said said(const QList<ModemOutput> &outputs)
{
    Said s;
    for (const ModemOutput &o : outputs)
        s.emplace_back(o.atMs, o.bytes.toStdString());
    return s;
}

// SMS-SUBMIT PDUs written out by hand from the layout of 3GPP TS 23.040, and their +CMGS lengths.
//   08 91 683108100005F0  service centre +8613800100500 (8 octets: type 91, 7 of semi-octets)
//   11                    SMS-SUBMIT, relative validity period
//   00                    message reference, the modem's own
//   0D 91 683118000000F1  13 digits, international: +8613810000001
//   00 08 00              protocol 0, UCS-2, validity period
//   04 6E29 5EA6          4 octets: U+6E29 温, U+5EA6 度
const QByteArray kTemperature = "0891683108100005F011000D91683118000000F1000800046E295EA6";
const int kTemperatureLength = 19; // octets after the service centre field
//   00 (no service centre: the one set with +CSCA) 11 00 0D 91 683118000000F1 00 08 00 02 0041 ("A")
const QByteArray kLetterA = "0011000D91683118000000F1000800020041";
const int kLetterALength = 17;

// UCS-2 user data of n letters 'A', to number +8613810000001; its +CMGS length is 15 + 2n.
QByteArray ucs2OfLength(int n)
{
    return "0011000D91683118000000F1000800" + QByteArray::number(2 * n, 16).rightJustified(2, '0').toUpper() +
           QByteArray("0041").repeated(n);
}

QByteArray cmgs(int n) { return "AT+CMGS=" + QByteArray::number(n) + "\r"; }

ModemOptions with(void (*change)(ModemOptions &))
{
    ModemOptions o;
    if (change)
        change(o);
    return o;
}

const char kOk[] = "\r\nOK\r\n";
const char kError[] = "\r\nERROR\r\n";
const char kRefused[] = "\r\n+CMS ERROR: 304\r\n";

} // namespace

TEST(GsmModem, AnswersEachCommandWithAndWithoutEcho)
{
    const struct {
        const char *what;
        void (*options)(ModemOptions &);
        QByteArray command;
        const char *answer; // nullptr: nothing at all, not even the echo
    } cases[] = {
        {"attention", nullptr, "AT\r", kOk},
        {"lower case, blanks, a line feed after CR", nullptr, "\n at \r", kOk},
        {"PDU mode", nullptr, "AT+CMGF=0\r", kOk},
        {"text mode is not offered", nullptr, "AT+CMGF=1\r", kError},
        {"service centre", nullptr, "AT+CSCA?\r", "\r\n+CSCA: \"+8613800100500\",145\r\n\r\nOK\r\n"},
        {"configured service centre", [](ModemOptions &o) { o.csca = "+4915200000"; }, "AT+CSCA?\r",
         "\r\n+CSCA: \"+4915200000\",145\r\n\r\nOK\r\n"},
        {"no service centre", [](ModemOptions &o) { o.csca.clear(); }, "AT+CSCA?\r", "\r\n+CSCA: \"\",129\r\n\r\nOK\r\n"},
        {"send: the prompt", nullptr, "AT+CMGS=19\r", "\r\n> "},
        {"send without a length", nullptr, "AT+CMGS=\r", kError},
        {"unknown command", nullptr, "ATI\r", kError},
        {"not a command", nullptr, "hello\r", kError},
        {"error on AT", [](ModemOptions &o) { o.errorOn = {"AT"}; }, "AT\r", kError},
        {"error on CSCA", [](ModemOptions &o) { o.errorOn = {"CSCA"}; }, "AT+CSCA?\r", kError},
        {"error on CMGS, named as a command", [](ModemOptions &o) { o.errorOn = {"at+cmgs"}; }, "AT+CMGS=19\r", kError},
        {"error on another command", [](ModemOptions &o) { o.errorOn = {"CMGS"}; }, "AT+CMGF=0\r", kOk},
        {"silent on CMGF", [](ModemOptions &o) { o.silentOn = {"CMGF"}; }, "AT+CMGF=0\r", nullptr},
        {"silent on AT", [](ModemOptions &o) { o.silentOn = {"AT"}; }, "AT\r", nullptr},
        {"silent on CSCA", [](ModemOptions &o) { o.silentOn = {"CSCA"}; }, "AT\r", kOk},
    };
    for (const bool echo : {true, false}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (echo ? ", echo on" : ", echo off"));
            ModemOptions o = with(c.options);
            o.echo = echo;
            GsmModem modem(o);
            Said expected;
            if (c.answer && echo)
                expected.emplace_back(1000, c.command.mid(c.command.startsWith('\n') ? 1 : 0).toStdString());
            if (c.answer)
                expected.emplace_back(1020, c.answer);
            EXPECT_EQ(said(modem.receive(c.command, 1000)), expected);
        }
    }
}

TEST(GsmModem, SendsAMessageAfterTheSubmissionDelay)
{
    const struct {
        const char *what;
        bool echo, pduEcho;
        double cmgsAt; // for the PDU arriving in two pieces at 1100 and 1150
    } cases[] = {
        {"echo on", true, true, 3150},
        {"echo off", false, true, 3150},
        {"PDU not echoed, +CMGS at once", true, false, 1170},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ModemOptions o;
        o.echo = c.echo;
        o.pduEcho = c.pduEcho;
        GsmModem modem(o);
        modem.receive(cmgs(kTemperatureLength), 1000);
        const QByteArray first = kTemperature.left(20), rest = kTemperature.mid(20);
        Said expected;
        if (c.echo && c.pduEcho)
            expected = {{1100, first.toStdString()}};
        EXPECT_EQ(said(modem.receive(first, 1100)), expected);
        EXPECT_TRUE(modem.sent().isEmpty());

        const auto out = modem.receive(rest + "\x1A", 1150);
        expected.clear();
        if (c.echo && c.pduEcho)
            expected = {{1150, rest.toStdString()}};
        expected.emplace_back(c.cmgsAt, "\r\n+CMGS: 1\r\n\r\nOK\r\n");
        EXPECT_EQ(said(out), expected);
        const SentSms sms{"+8613810000001", QStringLiteral("温度")};
        EXPECT_EQ(modem.sent(), QList<SentSms>{sms});
        ASSERT_FALSE(out.isEmpty());
        EXPECT_EQ(out.last().submitted, sms);

        // The next message, given in one write with its command, gets the next reference; the modem
        // takes the PDU only after its prompt is out.
        const QByteArray all = cmgs(kLetterALength) + kLetterA + "\x1A";
        expected.clear();
        if (c.echo)
            expected.emplace_back(5000, cmgs(kLetterALength).toStdString());
        expected.emplace_back(5020, "\r\n> ");
        if (c.echo && c.pduEcho)
            expected.emplace_back(5020, kLetterA.toStdString());
        expected.emplace_back(c.pduEcho ? 7020 : 5040, "\r\n+CMGS: 2\r\n\r\nOK\r\n");
        EXPECT_EQ(said(modem.receive(all, 5000)), expected);
        EXPECT_EQ(modem.sent().size(), 2);
    }
}

TEST(GsmModem, RefusesPdusItCannotSend)
{
    const QByteArray longest = ucs2OfLength(70), tooLong = ucs2OfLength(71);
    const struct {
        const char *what;
        bool rejectLong;
        int announced;
        QByteArray pdu;
        bool accepted;
    } cases[] = {
        {"announced length one short", false, kTemperatureLength - 1, kTemperature, false},
        {"announced length counting the service centre", false, kTemperatureLength + 9, kTemperature, false},
        {"cut short", false, kLetterALength - 1, kLetterA.chopped(2), false},
        {"not hex", false, kLetterALength, QByteArray(kLetterA).replace("0041", "00G1"), false},
        {"a line break before Ctrl-Z", false, kLetterALength, kLetterA + "\r", false},
        {"140 octets with reject-long", true, 15 + 140, longest, true},
        {"142 octets with reject-long", true, 15 + 142, tooLong, false},
        {"142 octets without it", false, 15 + 142, tooLong, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ModemOptions o;
        o.echo = false;
        o.rejectLong = c.rejectLong;
        GsmModem modem(o);
        modem.receive(cmgs(c.announced), 0);
        const Said answer = said(modem.receive(c.pdu + "\x1A", 100));
        ASSERT_EQ(answer.size(), 1u);
        if (c.accepted) {
            EXPECT_EQ(answer[0].second, "\r\n+CMGS: 1\r\n\r\nOK\r\n");
            EXPECT_EQ(modem.sent().size(), 1);
        } else {
            EXPECT_EQ(answer[0], (std::pair<double, std::string>{120, kRefused}));
            EXPECT_TRUE(modem.sent().isEmpty());
        }
        // Back to commands either way.
        EXPECT_EQ(said(modem.receive("AT\r", 5000)), (Said{{5020, kOk}}));
    }
}

TEST(GsmModem, BuildsCommandsFromPiecesAndCancelsWithEsc)
{
    GsmModem modem;
    EXPECT_TRUE(modem.receive("A", 0).isEmpty());
    EXPECT_TRUE(modem.receive("T+CM", 5).isEmpty());
    EXPECT_EQ(said(modem.receive("GF=0\r\nAT", 10)), (Said{{10, "AT+CMGF=0\r"}, {30, kOk}}));
    // A command that arrives while the last answer is still due waits for it.
    EXPECT_EQ(said(modem.receive("\r", 12)), (Said{{30, "AT\r"}, {50, kOk}}));

    // ESC ends the PDU input without sending; the modem answers OK and takes commands again.
    modem.receive(cmgs(kLetterALength), 100);
    EXPECT_EQ(said(modem.receive(kLetterA.left(10) + "\x1B", 200)), (Said{{200, kLetterA.left(10).toStdString()}, {220, kOk}}));
    EXPECT_TRUE(modem.sent().isEmpty());

    // The rest of a message the modem did not ask for is dropped at its Ctrl-Z.
    EXPECT_EQ(said(modem.receive(kLetterA + "\x1A" "AT\r", 300)), (Said{{300, "AT\r"}, {320, kOk}}));
    EXPECT_TRUE(modem.sent().isEmpty());
}

TEST(GsmModem, AnErrorOnSendLeavesNoPduInput)
{
    ModemOptions o;
    o.errorOn = {"CMGS"};
    GsmModem modem(o);
    EXPECT_EQ(said(modem.receive(cmgs(kLetterALength), 0)), (Said{{0, cmgs(kLetterALength).toStdString()}, {20, kError}}));
    EXPECT_EQ(said(modem.receive(kLetterA + "\x1A", 100)), Said{});
    EXPECT_EQ(said(modem.receive("AT\r", 200)), (Said{{200, "AT\r"}, {220, kOk}}));
    EXPECT_TRUE(modem.sent().isEmpty());
}

TEST(GsmModem, RingsOnceWhenDue)
{
    EXPECT_EQ(GsmModem().nextDueMs(), std::nullopt);
    EXPECT_TRUE(GsmModem().due(1e9).isEmpty());

    ModemOptions o;
    o.ringAfterMs = 1500;
    GsmModem modem(o);
    EXPECT_EQ(modem.nextDueMs(), 1500);
    EXPECT_TRUE(modem.due(1499).isEmpty());
    EXPECT_EQ(said(modem.due(1600)), (Said{{1500, "\r\nRING\r\n"}}));
    EXPECT_TRUE(modem.due(5000).isEmpty());
    EXPECT_EQ(modem.nextDueMs(), std::nullopt);
}

TEST(SubmitPdu, Decodes)
{
    const struct {
        const char *what;
        QByteArray pdu;
        const char *number;
        QString text;
    } cases[] = {
        {"UCS-2 with service centre", kTemperature, "+8613810000001", QStringLiteral("温度")},
        {"UCS-2 without service centre", kLetterA, "+8613810000001", QStringLiteral("A")},
        // 0B 91 6407281553F8: +46708251358; 00 00 AA: 7-bit, validity period; 0A septets packed in 9
        // octets: 'h' 1101000 and the low bit of 'e' make E8, and so on.
        {"7-bit", "0011000B916407281553F80000AA0AE8329BFD4697D9EC37", "+46708251358", QStringLiteral("hellohello")},
        // 01: no validity period; 0B 81: 11 digits, national; 06 septets: escape 28 '{', escape 65
        // '€', escape 29 '}' packed as 1B D4 A6 BC 49 01.
        {"7-bit extension table, national number", "0001000B813118000000F1000006" "1BD4A6BC4901", "13810000001",
         QStringLiteral("{€}")},
        // 19: absolute validity period, 7 octets of time stamp.
        {"absolute validity period", "0019000B813118000000F10008" "42105121000000" "020041", "13810000001",
         QStringLiteral("A")},
        // 51: with a user data header, here one part of a long message (05 00 03 2A 02 01).
        {"UCS-2 after a header", "0051000D91683118000000F10008000A" "0500032A0201" "00410042", "+8613810000001",
         QStringLiteral("AB")},
        // 7-bit after the same header: 6 octets fill 7 septets (one bit of padding), then 'h' 'i'
        // from bit 49 on: D0 69; 09 septets in all.
        {"7-bit after a header", "0051000D91683118000000F100000009" "0500032A0201" "D069", "+8613810000001",
         QStringLiteral("hi")},
        {"8-bit data", "0011000B813118000000F10004000248" "49", "13810000001", QStringLiteral("HI")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto sms = thsim::decodeSubmitPdu(QString::fromLatin1(c.pdu));
        ASSERT_TRUE(sms);
        EXPECT_EQ(sms->number, QString::fromLatin1(c.number));
        EXPECT_EQ(sms->text, c.text);
    }
}

TEST(SubmitPdu, RefusesMalformed)
{
    for (const char *bad : {
             "",
             "001",                                        // odd number of digits
             "0011000D91683118000000F1000800020041  ",     // blanks
             "0011000D91683118000000F10008000200",         // user data cut short
             "0011000D91683118000000F100080002004100",     // an octet too many
             "0991683108100005F0",                         // service centre longer than the PDU
             "0004000D91683118000000F1000800020041",       // SMS-DELIVER, not SMS-SUBMIT
             "0011000D91683118000000F1000C00020041",       // reserved alphabet
             "0011000D91683118000000F1002800020041",       // compressed
             "0011000D91683118000F00F1000800020041",       // filler among the digits
             "0011000AD0C8329BFD06000800020041",           // alphanumeric destination
             "0051000D91683118000000F1000800020541",       // header longer than the user data
         })
        EXPECT_EQ(thsim::decodeSubmitPdu(QString::fromLatin1(bad)), std::nullopt) << bad;
}
