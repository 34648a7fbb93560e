#include "core/settings.h"

#include "core/codepage.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/test_bytes.h"

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

const QByteArray kCaptionGbk = toCodePage(QStringLiteral("MERO数据监控系统"));

class SettingsFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString configPath() const { return dir.filePath("config.bin"); }
};

} // namespace

TEST_F(SettingsFileTest, MissingFileIsCreatedWithTheDefaults)
{
    Settings s;
    s.MainCaption = "changed";
    SettingsFile file(s, dir.path());
    file.LoadSettings();

    const QByteArray data = readFile(configPath());
    ASSERT_EQ(data.size(), 10850);
    EXPECT_EQ(kCaptionGbk.size(), 16);
    EXPECT_TRUE(data.startsWith(hex("09000000 1000") + kCaptionGbk +
                                hex("01000000 80250000 01000000 FF000000 2C010000")));
    // Overtime 500, WorkState 0, then TempMax: descriptor 01 00, 256, lower bound 0; element 0 is
    // 0.0 and element 1 is 15.0.
    EXPECT_NE(data.indexOf(hex("F4010000 00000000 0100 00010000 00000000 00000000 00007041")), -1);
    // SMSBaudrate 9600, then RecvPhone: 01 00, 5 elements, lower bound 0, five empty texts.
    EXPECT_NE(data.indexOf(hex("80250000 0100 05000000 00000000 0000 0000 0000 0000 0000")), -1);

    EXPECT_EQ(s.MainCaption, "MERO数据监控系统");
    EXPECT_EQ(s.DBHost, "localhost");
    EXPECT_EQ(s.Overtime, 500);
    EXPECT_EQ(s.TempMax[0], 0.0f);
    EXPECT_EQ(s.TempMax[255], 15.0f);
    EXPECT_EQ(s.Caption[0], "");
    EXPECT_EQ(s.Caption[7], "007");
    EXPECT_EQ(s.Caption[255], "255");
    EXPECT_FALSE(s.StationFlagA[0]);
    EXPECT_TRUE(s.StationFlagB[1]);
    EXPECT_EQ(s.SMSRHMin[3], 25.0f);
}

TEST_F(SettingsFileTest, LiteDefaultsFile)
{
    LiteSettings s;
    SettingsFile file(s, dir.path());
    file.LoadSettings();

    const QByteArray data = readFile(configPath());
    ASSERT_EQ(data.size(), 3435);
    const QByteArray head = hex("02000000 1000") + kCaptionGbk +
                            hex("01000000 80250000 01000000 FF000000 2C010000 4B000000 37000000 0800") +
                            QByteArray("Consolas") +
                            hex("FFFF 0000 0E000000 C8000000 C8000000 00000000 0100 00010000 00000000");
    EXPECT_TRUE(data.startsWith(head));
    EXPECT_EQ(s.Overtime, 200);
}

TEST_F(SettingsFileTest, SavedValuesComeBackAndTwoSavesAreByteIdentical)
{
    Settings s;
    SettingsFile file(s, dir.path());
    file.LoadSettings();
    s.Caption[7] = QStringLiteral("冷库一");
    s.RecvPhone = {"13800000000", "13900000000", "", "", ""};
    s.TempMax[7] = 12.5f;
    s.WorkState = 1;
    s.FontItalic = true;
    s.ReservedBytes = {1, 2, 3, 4, 5, 6, 7, 8};
    QSignalSpy applied(&file, &SettingsFile::applied);
    file.SaveSettings();
    EXPECT_EQ(applied.count(), 1);

    const QByteArray first = readFile(configPath());
    EXPECT_EQ(first.size(), 10850 + 6 - 3 + 2 * 11);
    // Three Chinese characters: count 06 00, then six GBK bytes.
    EXPECT_NE(first.indexOf(hex("0600") + toCodePage(QStringLiteral("冷库一")) + hex("0300") + "008"), -1);
    // Two recipients are five texts, the last three empty.
    EXPECT_NE(first.indexOf(hex("0100 05000000 00000000 0B00") + "13800000000" + hex("0B00") + "13900000000" +
                            hex("0000 0000 0000")),
              -1);

    file.SaveSettings();
    EXPECT_EQ(readFile(configPath()), first);

    Settings back;
    back.setDefaults();
    SettingsFile reader(back, dir.path());
    reader.LoadSettings();
    EXPECT_EQ(back.Caption[7], QStringLiteral("冷库一"));
    EXPECT_EQ(back.RecvPhone[1], "13900000000");
    EXPECT_EQ(back.TempMax[7], 12.5f);
    EXPECT_EQ(back.WorkState, 1); // stored as it was, although no port is open after a restart
    EXPECT_TRUE(back.FontItalic);
    EXPECT_EQ(back.ReservedBytes[7], 8);
    EXPECT_EQ(readFile(configPath()), first); // loading a good file does not write it
}

TEST_F(SettingsFileTest, OtherVersionIsReplacedByTheDefaultsAndALongerTailIsKept)
{
    QByteArray old = hex("08000000");
    for (int i = 0; old.size() < 20000; ++i)
        old.append(static_cast<char>(i * 7));
    writeFile(configPath(), old);

    Settings s;
    s.StartAddr = 9;
    SettingsFile file(s, dir.path());
    file.LoadSettings();

    EXPECT_EQ(s.StartAddr, 1);
    const QByteArray data = readFile(configPath());
    ASSERT_EQ(data.size(), 20000);
    EXPECT_EQ(data.left(10850), Settings().encode());
    EXPECT_EQ(data.mid(10850), old.mid(10850));
    EXPECT_FALSE(QFile::exists(file.badCopyPath())); // another version is not damage

    // The tail is never read: the next start takes the record as it is.
    s.StartAddr = 9;
    file.LoadSettings();
    EXPECT_EQ(s.StartAddr, 1);
    EXPECT_EQ(readFile(configPath()), data);
}

TEST_F(SettingsFileTest, ShortFileIsReplacedByTheDefaults)
{
    writeFile(configPath(), hex("0900"));
    Settings s;
    SettingsFile file(s, dir.path());
    file.LoadSettings();
    EXPECT_EQ(readFile(configPath()), Settings().encode());
}

TEST_F(SettingsFileTest, DamagedFileIsKeptAsBadAndReplacedByTheDefaults)
{
    Settings custom;
    custom.MainCaption = "Lager Nord";
    custom.Caption[3] = "Kühlraum";
    const QByteArray good = custom.encode();
    // Offset of the TempMax descriptor: after WorkState.
    const qsizetype tempMax = good.indexOf(hex("0100 00010000 00000000"));
    ASSERT_GT(tempMax, 0);

    auto patched = [&](qsizetype at, const QByteArray &bytes) {
        QByteArray d = good;
        d.replace(at, bytes.size(), bytes);
        return d;
    };
    const struct {
        const char *what;
        QByteArray data;
    } cases[] = {
        {"cut inside the first text", good.left(10)},
        {"cut inside a station array", good.left(tempMax + 500)},
        {"last byte missing", good.left(good.size() - 1)},
        {"absurd element count", patched(tempMax + 2, hex("FFFFFFFF"))},
        {"two dimensions", patched(tempMax, hex("0200"))},
        {"lower bound 1", patched(tempMax + 6, hex("01000000"))},
        {"caption count past the end", patched(4, hex("FFFF"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(configPath(), c.data);
        QFile::remove(configPath() + ".bad");
        Settings s;
        s.MainCaption = "in memory";
        SettingsFile file(s, dir.path());
        QSignalSpy warned(&file, &SettingsFile::warning);
        file.LoadSettings();

        EXPECT_EQ(s.MainCaption, "MERO数据监控系统");
        EXPECT_EQ(readFile(file.badCopyPath()), c.data);
        const QByteArray now = readFile(configPath());
        EXPECT_TRUE(now.startsWith(Settings().encode()));
        // The user is told once, and told where the old file went.
        ASSERT_EQ(warned.count(), 1);
        EXPECT_TRUE(warned.at(0).at(0).toString().contains("config.bin.bad"));
    }
}

TEST_F(SettingsFileTest, ASecondDamagedFileKeepsTheFirstCopy)
{
    Settings custom;
    const QByteArray first = custom.encode().left(5000);
    const QByteArray second = custom.encode().left(3000);
    for (const QByteArray &damaged : {first, second}) {
        writeFile(configPath(), damaged);
        Settings s;
        SettingsFile file(s, dir.path());
        QSignalSpy warned(&file, &SettingsFile::warning);
        file.LoadSettings();
        ASSERT_EQ(warned.count(), 1);
    }
    EXPECT_EQ(readFile(configPath() + ".bad"), first);
    EXPECT_EQ(readFile(configPath() + ".bad.1"), second);
}

TEST_F(SettingsFileTest, DamagedFileThatCannotBeCopiedAsideIsNeverOverwritten)
{
    Settings custom;
    custom.Caption[3] = "Kühlraum";
    const QByteArray damaged = custom.encode().left(5000);
    writeFile(configPath(), damaged);
    // Folders in the way of config.bin.bad and of every further name: no copy can be made.
    ASSERT_TRUE(QDir(dir.path()).mkdir("config.bin.bad"));
    for (int n = 1; n < 100; ++n)
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("config.bin.bad.%1").arg(n)));

    Settings s;
    s.MainCaption = "in memory";
    SettingsFile file(s, dir.path());
    QSignalSpy warned(&file, &SettingsFile::warning);
    QSignalSpy applied(&file, &SettingsFile::applied);
    file.LoadSettings();

    EXPECT_EQ(s.MainCaption, "MERO数据监控系统"); // the run goes on with the defaults
    EXPECT_EQ(readFile(configPath()), damaged);
    ASSERT_EQ(warned.count(), 1);
    EXPECT_TRUE(warned.at(0).at(0).toString().contains("config.bin.bad"));
    EXPECT_TRUE(warned.at(0).at(0).toString().contains("无法保存"));

    // A confirmed dialog still applies its settings to this run, but the file stays as it was.
    s.Caption[3] = "new";
    file.SaveSettings();
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(readFile(configPath()), damaged);
    EXPECT_EQ(warned.count(), 1);
}

TEST_F(SettingsFileTest, EachEditionKeepsTheOthersFileAndGetsItsOwnBack)
{
    // The monitor's settings, saved.
    Settings full;
    SettingsFile fullFile(full, dir.path());
    fullFile.LoadSettings();
    full.Baudrate = 38400;
    full.Caption[7] = QStringLiteral("冷库7");
    fullFile.SaveSettings();
    const QByteArray fullBytes = readFile(configPath());

    // The lite edition starts in the same folder: the monitor's file is kept beside, not lost.
    Settings liteMem; // the lite program's record in memory, written as version 2
    LiteFileRecord liteRecord(liteMem);
    SettingsFile liteFile(liteRecord, dir.path());
    liteMem.Baudrate = 1200;
    liteFile.LoadSettings();
    EXPECT_EQ(liteMem.Baudrate, 9600);
    EXPECT_EQ(liteMem.Overtime, 200); // the lite defaults
    EXPECT_EQ(readFile(fullFile.keptCopyPath(9)), fullBytes);
    QByteArray data = readFile(configPath());
    EXPECT_EQ(data.size(), fullBytes.size()); // the defaults over its beginning, as ever
    EXPECT_EQ(data.left(3435), LiteSettings().encode());
    EXPECT_FALSE(QFile::exists(liteFile.badCopyPath()));
    liteMem.Baudrate = 19200;
    liteFile.SaveSettings(); // a save writes the record alone
    const QByteArray liteBytes = readFile(configPath());
    ASSERT_EQ(liteBytes.size(), 3435);
    LiteSettings check;
    ASSERT_TRUE(check.decode(liteBytes));
    EXPECT_EQ(check.Baudrate, 19200);

    // The monitor again: its own settings come back whole, and the lite file is kept in turn.
    full.setDefaults();
    fullFile.LoadSettings();
    EXPECT_EQ(full.Baudrate, 38400);
    EXPECT_EQ(full.Caption[7], QStringLiteral("冷库7"));
    EXPECT_EQ(readFile(configPath()), fullBytes);
    EXPECT_EQ(readFile(fullFile.keptCopyPath(2)), liteBytes);

    // And the lite edition gets its own back.
    liteFile.LoadSettings();
    EXPECT_EQ(liteMem.Baudrate, 19200);
    EXPECT_EQ(readFile(configPath()), liteBytes);
}

TEST_F(SettingsFileTest, AFileOfNeitherEditionIsNotKept)
{
    writeFile(configPath(), hex("09000000 0100")); // says version 9, but is no record
    LiteSettings lite;
    SettingsFile liteFile(lite, dir.path());
    liteFile.LoadSettings();
    EXPECT_FALSE(QFile::exists(liteFile.keptCopyPath(9)));
    EXPECT_EQ(readFile(configPath()), LiteSettings().encode());
}

TEST(SettingsFileUnwritable, StartsOnTheDefaultsAndSaysSoOnce)
{
    QTemporaryDir dir;
    // A folder below a plain file can be neither read nor created, even by root.
    writeFile(dir.filePath("plain"), "x");
    Settings s;
    s.DelayTime = 1;
    SettingsFile file(s, dir.filePath("plain/data"));
    QSignalSpy warned(&file, &SettingsFile::warning);
    QSignalSpy applied(&file, &SettingsFile::applied);

    file.LoadSettings();
    EXPECT_EQ(s.DelayTime, 200);
    ASSERT_EQ(warned.count(), 1);
    EXPECT_TRUE(warned.at(0).at(0).toString().contains("config.bin"));

    file.SaveSettings();
    EXPECT_EQ(warned.count(), 1);
    EXPECT_EQ(applied.count(), 1); // the window still takes the settings of this run
}

// Files written by an independent encoder with a distinct value in every field and element, and
// the values it wrote: each field must come back under its own name, and writing the record again
// must give the file byte for byte.
namespace {

QJsonObject fixtureValues(const QString &name)
{
    const QByteArray json = readFile(QStringLiteral(TH_TEST_DATA_DIR "/") + name);
    return QJsonDocument::fromJson(json).object();
}

void expectValue(const QJsonValue &v, int32_t actual) { EXPECT_EQ(actual, v.toInteger()); }
void expectValue(const QJsonValue &v, bool actual) { EXPECT_EQ(actual, v.toBool()); }
void expectValue(const QJsonValue &v, float actual) { EXPECT_EQ(actual, static_cast<float>(v.toDouble())); }
void expectValue(const QJsonValue &v, const QString &actual) { EXPECT_EQ(actual, v.toString()); }
void expectValue(const QJsonValue &v, const std::array<uint8_t, 8> &actual)
{
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(actual.data()), 8).toHex(), v.toString().toLatin1());
}
template <class T, std::size_t N>
void expectValue(const QJsonValue &v, const std::array<T, N> &actual)
{
    const QJsonArray a = v.toArray();
    ASSERT_EQ(static_cast<std::size_t>(a.size()), N);
    for (std::size_t i = 0; i < N; ++i) {
        SCOPED_TRACE(testing::Message() << "element " << i);
        expectValue(a.at(static_cast<qsizetype>(i)), actual[i]);
    }
}

using FieldCheck = std::pair<QString, std::function<void(const QJsonValue &)>>;
// Named by hand, member by member, so that the codec's own field order cannot decide the result.
#define TH_FIELD(rec, name) FieldCheck{QStringLiteral(#name), [&rec](const QJsonValue &v) { expectValue(v, rec.name); }}

template <class Rec>
void checkFixture(const QString &base, const std::vector<FieldCheck> &fields, Rec &rec)
{
    const QByteArray file = readFile(QStringLiteral(TH_TEST_DATA_DIR "/") + base + ".bin");
    const QJsonObject expected = fixtureValues(base + ".json");
    ASSERT_FALSE(file.isEmpty());
    ASSERT_TRUE(rec.decode(file));

    QStringList named;
    for (const auto &[name, check] : fields) {
        SCOPED_TRACE(name.toStdString());
        named << name;
        ASSERT_TRUE(expected["values"].toObject().contains(name));
        check(expected["values"].toObject()[name]);
    }
    QStringList inFile;
    for (const QJsonValue &n : expected["fields_in_order"].toArray())
        inFile << n.toString();
    EXPECT_EQ(named, inFile); // every field of the file is checked

    EXPECT_EQ(rec.encode(), file);
}

} // namespace

TEST(SettingsFixture, RecordOfEveryFieldDistinct)
{
    Settings s;
    checkFixture("config-v9-distinct",
                 {TH_FIELD(s, Version), TH_FIELD(s, MainCaption), TH_FIELD(s, ComPort), TH_FIELD(s, Baudrate),
                  TH_FIELD(s, StartAddr), TH_FIELD(s, EndAddr), TH_FIELD(s, RecInterval), TH_FIELD(s, DBDriver),
                  TH_FIELD(s, DBHost), TH_FIELD(s, DBName), TH_FIELD(s, DBUser), TH_FIELD(s, DBPwd),
                  TH_FIELD(s, ConnectString), TH_FIELD(s, PaneWidth), TH_FIELD(s, PaneHeight), TH_FIELD(s, FontName),
                  TH_FIELD(s, FontBold), TH_FIELD(s, FontItalic), TH_FIELD(s, FontSize), TH_FIELD(s, DelayTime),
                  TH_FIELD(s, Overtime), TH_FIELD(s, WorkState), TH_FIELD(s, TempMax), TH_FIELD(s, TempMin),
                  TH_FIELD(s, RHMax), TH_FIELD(s, RHMin), TH_FIELD(s, Caption), TH_FIELD(s, SMSComPort),
                  TH_FIELD(s, SMSBaudrate), TH_FIELD(s, RecvPhone), TH_FIELD(s, SMSTempText), TH_FIELD(s, SMSRHText),
                  TH_FIELD(s, SMSTempMax), TH_FIELD(s, SMSTempMin), TH_FIELD(s, SMSRHMax), TH_FIELD(s, SMSRHMin),
                  TH_FIELD(s, StationFlagA), TH_FIELD(s, StationFlagB), TH_FIELD(s, SMSSendInterval),
                  TH_FIELD(s, SMSImmediatelySend), TH_FIELD(s, ReservedText), TH_FIELD(s, ReservedBytes)},
                 s);
}

TEST(SettingsFixture, LiteRecordOfEveryFieldDistinct)
{
    LiteSettings s;
    checkFixture("config-v2-distinct",
                 {TH_FIELD(s, Version), TH_FIELD(s, MainCaption), TH_FIELD(s, ComPort), TH_FIELD(s, Baudrate),
                  TH_FIELD(s, StartAddr), TH_FIELD(s, EndAddr), TH_FIELD(s, RecInterval), TH_FIELD(s, PaneWidth),
                  TH_FIELD(s, PaneHeight), TH_FIELD(s, FontName), TH_FIELD(s, FontBold), TH_FIELD(s, FontItalic),
                  TH_FIELD(s, FontSize), TH_FIELD(s, DelayTime), TH_FIELD(s, Overtime), TH_FIELD(s, WorkState),
                  TH_FIELD(s, TempMax), TH_FIELD(s, TempMin), TH_FIELD(s, Caption)},
                 s);
}

TEST(SettingsFixture, LiteFileRecordCarriesEveryLiteField)
{
    // The monitor's record read from and written to a lite file: every field of the version-2
    // record must reach the record of the same name and come back from it.
    const QByteArray file = readFile(QStringLiteral(TH_TEST_DATA_DIR "/config-v2-distinct.bin"));
    Settings s;
    LiteFileRecord record(s);
    ASSERT_TRUE(record.decode(file));
    EXPECT_EQ(s.PaneWidth, -8003);
    EXPECT_EQ(record.encode(), file);
}

TEST(ChangedFields, NamesEachChangedFieldInRecordOrderButNeverWorkStateOrVersion)
{
    Settings distinct; // a value in every field unlike the defaults
    ASSERT_TRUE(distinct.decode(readFile(QStringLiteral(TH_TEST_DATA_DIR "/config-v9-distinct.bin"))));
    QStringList allButWorkStateAndVersion;
    for (const QJsonValue &n : fixtureValues("config-v9-distinct.json")["fields_in_order"].toArray())
        if (n.toString() != "WorkState" && n.toString() != "Version")
            allButWorkStateAndVersion << n.toString();

    const struct {
        const char *what;
        std::function<void(Settings &)> change;
        QStringList named;
    } cases[] = {
        {"nothing", [](Settings &) {}, {}},
        {"WorkState and Version alone", [](Settings &s) { s.WorkState = 1; s.Version = 8; }, {}},
        {"one station's limit", [](Settings &s) { s.SMSRHMin[200] = 1; }, {"SMSRHMin"}},
        {"the password", [](Settings &s) { s.DBPwd = "x"; }, {"DBPwd"}},
        {"last and first, named in record order",
         [](Settings &s) {
             s.ReservedBytes[7] = 1;
             s.MainCaption = "x";
         },
         {"MainCaption", "ReservedBytes"}},
        {"every field", [&](Settings &s) { s = distinct; }, allButWorkStateAndVersion},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Settings before;
        Settings after;
        c.change(after);
        EXPECT_EQ(ChangedFields(before, after), c.named);
        EXPECT_EQ(ChangedFields(after, before), c.named);
    }
}
