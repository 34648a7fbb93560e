// SMS-SUBMIT PDUs against hand-worked layouts, and against a decoder nobody here wrote.

#include "sms/pdu_codec.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using pdu::BuildPDU;
using pdu::GB2Unicode;

namespace {

// The digits after the plus, 8613800100500, are thirteen, so an F pads them to fourteen before
// each pair is swapped: 86 13 80 01 00 50 0F becomes 68 31 08 10 00 05 F0.
const QString kSmsc = "+8613800100500"; // swapped: 3108100005F0
const QString kDest = "13912345678";    // swapped: 3119325476F8

} // namespace

TEST(PduCodec, TextAsUtf16Units)
{
    EXPECT_EQ(GB2Unicode("A"), "0041");
    EXPECT_EQ(GB2Unicode("温度"), "6E295EA6");
    EXPECT_EQ(GB2Unicode(QString::fromUtf8("a℃")), "00612103");
    EXPECT_EQ(GB2Unicode(QString::fromUtf8("😀")), "D83DDE00"); // two surrogates
    // Swap exchanges the two characters of each pair, the semi-octet order numbers take in a PDU:
    // 13 becomes 31, and the padding 8F becomes F8.
    EXPECT_EQ(pdu::Swap("13912345678F"), "3119325476F8");
    EXPECT_EQ(pdu::Swap("123"), "2133");         // a lone last character twice
    EXPECT_EQ(pdu::Swap("1234567890123F"), "214365870921"); // cut after twelve
}

TEST(PduCodec, WorkedLayoutInBothForms)
{
    QString a, b;
    // The 19 counts only the octets after the service-centre field: 15 before the user data and 4
    // for two UCS2 units. The centre field adds nine octets to the text, so 2 × (9 + 19) = 56 hex
    // digits.
    EXPECT_EQ(BuildPDU("温度", kDest, kSmsc, a), 19);
    EXPECT_EQ(a, "0891683108100005F011000D91683119325476F8000800046E295EA6");
    EXPECT_EQ(a.size(), 56);
    // With no centre the PDU opens with a single 00 length octet, so the same 19 octets give 2 ×
    // (1 + 19) = 40 hex digits.
    EXPECT_EQ(BuildPDU("温度", kDest, "", b), 19);
    EXPECT_EQ(b, "0011000D91683119325476F8000800046E295EA6");
    EXPECT_EQ(b.size(), 40);

    QString plus;
    // A destination written with +86 gives the same PDU as the bare eleven digits, and an
    // eleven-digit centre gets 86 put in front, so both calls produce a.
    EXPECT_EQ(BuildPDU("温度", "+86" + kDest, kSmsc, plus), 19);
    EXPECT_EQ(plus, a);
    QString nationalSmsc;
    EXPECT_EQ(BuildPDU("温度", kDest, "13800100500", nationalSmsc), 19);
    EXPECT_EQ(nationalSmsc, a);
}

TEST(PduCodec, LengthsAndLongTextsCutToOneMessage)
{
    const struct {
        QString text;
        const char *udl;
        int32_t announced; // form B: 15 octets before the user data
    } cases[] = {
        {"A", "02", 17},
        {QString(70, u'x'), "8C", 155},
        {QString(80, u'x'), "8C", 155},  // cut to 70 units
        {QString(128, u'x'), "8C", 155}, // never three hex digits
        {QString(69, u'x') + QString::fromUtf8("😀"), "8A", 153}, // the pair is not split
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.size());
        QString out;
        ASSERT_EQ(BuildPDU(c.text, kDest, "", out), c.announced);
        // Hex offset 30 is the user-data-length octet, after 00 11 00 0D 91, seven number octets
        // and 00 08 00. For 70 units it is 140 = 0x8C.
        EXPECT_EQ(out.mid(30, 2), c.udl);
        EXPECT_EQ(out.size(), 2 * (c.announced + 1)) << "the announced octets and the 00 in front";
        EXPECT_FALSE(out.endsWith("D83D")) << "no lone high surrogate at the end";
    }
    // 69 units plus a surrogate pair make 71, and a cut at 70 would leave D83D alone, so the cut
    // falls back to 69 units: UDL 138 = 0x8A and 15 + 138 = 153 announced.
    EXPECT_EQ(pdu::FitOneMessage(QString(69, u'x') + QString::fromUtf8("😀")).size(), 69);
}

TEST(PduCodec, RefusedNumbersAndTexts)
{
    const struct {
        QString text, dest, smsc;
    } refused[] = {
        {"A", "+4413912345678", ""},  // 14 characters, not +86
        {"A", "139123456789", ""},    // 12 digits
        {"A", "1391234567890", ""},   // 13 digits
        {"A", "1391234567", ""},      // 10 digits
        {"A", "139 1234567", ""},     // a blank
        {"A", "139-12345678", ""},    // a hyphen
        {"A", " 13912345678", ""},    // blanks are not removed here
        {"", kDest, ""},              // empty text
        {"A", kDest, "+4413800100500"}, // service centre of another country
        {"A", kDest, "+86-1380010050"},
        {"A", kDest, "1380010050a"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE((r.dest + " / " + r.smsc).toStdString());
        QString out = "unchanged";
        EXPECT_EQ(BuildPDU(r.text, r.dest, r.smsc, out), 0);
        EXPECT_EQ(out, "unchanged");
    }
    // An all-digit service centre of another length is taken: its first twelve characters.
    QString shortSmsc;
    EXPECT_EQ(BuildPDU("A", kDest, "1234567", shortSmsc), 15);
    // 86 followed by 1234567 is nine digits, padded to 861234567F and swapped to 68214365F7.
    EXPECT_EQ(shortSmsc, "089168214365F711000D91683119325476F8000800020041");
}

TEST(PduCodec, AnIndependentDecoderReadsOurPdus)
{
    // python3-gammu (Debian), through the system interpreter where Debian's modules live.
    const QString python = "/usr/bin/python3";
    if (!QFileInfo(python).isExecutable())
        GTEST_SKIP() << "no /usr/bin/python3";
    const struct {
        QString text, dest, smsc;
    } cases[] = {
        {"温度", kDest, kSmsc},
        {"温度", kDest, ""},
        {QStringLiteral("2026-03-05 08:07:09:设备7温度超标:35.2"), "+86" + kDest, kSmsc},
        {QString(80, u'长'), kDest, ""},
    };
    QJsonArray pdus;
    for (const auto &c : cases) {
        QString out;
        ASSERT_GT(BuildPDU(c.text, c.dest, c.smsc, out), 0);
        pdus.append(out);
    }
    QProcess p;
    // The script decodes each hex PDU with gammu and prints type, number, text and centre number
    // as one list per PDU, in the order the PDUs were sent.
    p.start(python, {"-c", "import gammu, json, sys\n"
                           "out = []\n"
                           "for h in json.load(sys.stdin):\n"
                           "    m = gammu.DecodePDU(bytes.fromhex(h))\n"
                           "    out.append([m['Type'], m['Number'], m['Text'], m['SMSC']['Number']])\n"
                           "print(json.dumps(out))\n"});
    ASSERT_TRUE(p.waitForStarted(10000));
    p.write(QJsonDocument(pdus).toJson());
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(20000));
    const QByteArray err = p.readAllStandardError();
    // A missing gammu module shows only on stderr and leads to a skip; any other failure is caught
    // by the exit code.
    if (err.contains("No module named 'gammu'"))
        GTEST_SKIP() << "python3-gammu is not installed";
    ASSERT_EQ(p.exitCode(), 0) << err.toStdString();
    const QJsonArray decoded = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    ASSERT_EQ(decoded.size(), 4);
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonArray m = decoded.at(i).toArray();
        const auto &c = cases[i];
        EXPECT_EQ(m.at(0).toString(), "Submit");
        // Every case expects +86 before the destination, even where it was given as eleven digits.
        EXPECT_EQ(m.at(1).toString(), "+86" + kDest);
        // The decoder sees only what fitted in one message, so the 80 characters of the last case
        // come back as 70.
        EXPECT_EQ(m.at(2).toString(), pdu::FitOneMessage(c.text));
        EXPECT_EQ(m.at(3).toString(), c.smsc.isEmpty() ? QString() : kSmsc);
    }
}
