#include "core/settings.h"

#include "core/record_codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

// Largest file looked at: far above any real record (every text at its 65535-byte maximum is
// about 18 MB), so a huge foreign file cannot make the program allocate without bound.
constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

template <class Rec>
QByteArray encodeRecord(const Rec &r)
{
    RecordWriter w;
    Rec::visit(w, r);
    return w.data();
}

template <class Rec>
bool decodeRecord(Rec &r, const QByteArray &data)
{
    Rec tmp;
    RecordReader reader(data);
    Rec::visit(reader, tmp);
    if (reader.failed() || tmp.Version != Rec::kVersion)
        return false;
    r = tmp;
    return true;
}

// A visitor that hands every field to fn alike, whatever its encoding: fn(name, the field of each
// record visited).
template <class Fn>
class EachField {
public:
    explicit EachField(Fn fn) : m_fn(std::move(fn)) {}

    template <class... T>
    void i32(const char *name, T &...v) { m_fn(name, v...); }
    template <class... T>
    void b16(const char *name, T &...v) { m_fn(name, v...); }
    template <class... T>
    void text(const char *name, T &...v) { m_fn(name, v...); }
    template <class... T>
    void bytes(const char *name, T &...v) { m_fn(name, v...); }
    template <class... T>
    void array(const char *name, T &...v) { m_fn(name, v...); }

private:
    Fn m_fn;
};

template <std::size_t N>
void fillStations(std::array<float, N> &a, float v)
{
    a.fill(v);
    a[0] = 0;
}

void fillCaptions(StationTexts &c)
{
    c[0].clear();
    for (int i = 1; i < 256; ++i)
        c[static_cast<std::size_t>(i)] = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
}

const QString kMainCaption = QStringLiteral("MERO数据监控系统");

} // namespace

void Settings::setDefaults()
{
    Version = kVersion;
    MainCaption = kMainCaption;
    ComPort = 1;
    Baudrate = 9600;
    StartAddr = 1;
    EndAddr = 255;
    RecInterval = 300;
    DBDriver = QStringLiteral("SQL Server Native Client 10.0");
    DBHost = QStringLiteral("localhost");
    DBName = QStringLiteral("DeviceData");
    DBUser = QStringLiteral("sa");
    DBPwd = QStringLiteral("904172");
    ConnectString.clear();
    PaneWidth = 75;
    PaneHeight = 55;
    FontName = QStringLiteral("Consolas");
    FontBold = true;
    FontItalic = false;
    FontSize = 14;
    DelayTime = 200;
    // 500 rather than 200: a reply at 9600 bit/s is taken no sooner than about 175-260 ms after its
    // request (50 ms reception, 100 ms quiet time, at least 50 ms delay on a 25 ms tick), so 200 ms
    // would time most stations out.
    Overtime = 500;
    WorkState = 0;
    fillStations(TempMax, 15);
    fillStations(TempMin, 10);
    fillStations(RHMax, 80);
    fillStations(RHMin, 30);
    fillCaptions(Caption);
    SMSComPort = 3;
    SMSBaudrate = 9600;
    for (QString &p : RecvPhone)
        p.clear();
    SMSTempText = QStringLiteral("[Tm]:设备[ID]温度超标:[T]");
    SMSRHText = QStringLiteral("[Tm]:设备[ID]湿度超标:[RH]");
    fillStations(SMSTempMax, 20);
    fillStations(SMSTempMin, 5);
    fillStations(SMSRHMax, 85);
    fillStations(SMSRHMin, 25);
    StationFlagA.fill(true);
    StationFlagA[0] = false;
    StationFlagB.fill(true);
    StationFlagB[0] = false;
    SMSSendInterval = 600;
    SMSImmediatelySend = false;
    ReservedText.clear();
    ReservedBytes.fill(0);
}

QByteArray Settings::encode() const { return encodeRecord(*this); }

bool Settings::decode(const QByteArray &data) { return decodeRecord(*this, data); }

QStringList ChangedFields(const Settings &a, const Settings &b)
{
    QStringList out;
    EachField compare([&out](const char *name, const auto &x, const auto &y) {
        if (!(x == y) && std::strcmp(name, "WorkState") != 0 && std::strcmp(name, "Version") != 0)
            out << QString::fromLatin1(name);
    });
    Settings::visit(compare, a, b);
    return out;
}

void LiteSettings::setDefaults()
{
    Version = kVersion;
    MainCaption = kMainCaption;
    ComPort = 1;
    Baudrate = 9600;
    StartAddr = 1;
    EndAddr = 255;
    RecInterval = 300;
    PaneWidth = 75;
    PaneHeight = 55;
    FontName = QStringLiteral("Consolas");
    FontBold = true;
    FontItalic = false;
    FontSize = 14;
    DelayTime = 200;
    Overtime = 200;
    WorkState = 0;
    fillStations(TempMax, 15);
    fillStations(TempMin, 10);
    fillCaptions(Caption);
}

QByteArray LiteSettings::encode() const { return encodeRecord(*this); }
bool LiteSettings::decode(const QByteArray &data) { return decodeRecord(*this, data); }

namespace {

// The fields of the version-2 record from one record to the other (a LiteSettings and a Settings,
// either way round): LiteSettings::visit lists them, and each goes to the field of the same name.
template <class From, class To>
void copyLiteFields(const From &from, To &to)
{
    EachField copy([](const char *, const auto &f, auto &t) {
        static_assert(std::is_same_v<std::remove_cvref_t<decltype(f)>, std::remove_cvref_t<decltype(t)>>,
                      "a lite field and the Settings field of its name must be of one type");
        t = f;
    });
    LiteSettings::visit(copy, from, to);
}

// True when data is a whole, readable record of the version it names (either edition's).
bool readableRecord(const QByteArray &data, int32_t version)
{
    if (version == Settings::kVersion)
        return Settings().decode(data);
    if (version == LiteSettings::kVersion)
        return LiteSettings().decode(data);
    return false;
}

} // namespace

void LiteFileRecord::setDefaults()
{
    m_s.setDefaults();
    copyLiteFields(LiteSettings(), m_s);
}

QByteArray LiteFileRecord::encode() const
{
    LiteSettings l;
    copyLiteFields(m_s, l);
    return l.encode();
}

bool LiteFileRecord::decode(const QByteArray &data)
{
    LiteSettings l;
    if (!l.decode(data))
        return false;
    copyLiteFields(l, m_s);
    return true;
}

SettingsFile::SettingsFile(SettingsRecord &record, const QString &dataFolder, QObject *parent)
    : QObject(parent), m_record(record), m_folder(dataFolder)
{
}

QString SettingsFile::path() const { return QDir(m_folder).filePath(QStringLiteral("config.bin")); }

QString SettingsFile::badCopyPath() const { return path() + QStringLiteral(".bad"); }

QString SettingsFile::keptCopyPath(int32_t version) const { return path() + QStringLiteral(".v%1").arg(version); }

bool SettingsFile::swapEditions(QFile &file, const QByteArray &data, int32_t version, bool writable)
{
    if (writable && readableRecord(data, version)) {
        const QString kept = keptCopyPath(version);
        QSaveFile copy(kept);
        copy.setDirectWriteFallback(true);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(data) != data.size() || !copy.commit()) {
            // Not kept: the other edition's file stays as it is, and this run saves nothing.
            m_record.setDefaults();
            m_saveBlocked = true;
            warnOnce();
            return true;
        }
    }
    QFile own(keptCopyPath(m_record.formatVersion()));
    if (!own.open(QIODevice::ReadOnly))
        return false;
    const QByteArray ownData = own.read(std::min<qint64>(own.size(), kMaxFileBytes));
    if (!m_record.decode(ownData))
        return false;
    if (!writable) {
        warnOnce();
        return true;
    }
    const QByteArray record = m_record.encode();
    if (!file.seek(0) || file.write(record) != record.size() || !file.resize(record.size()) || !file.flush())
        warnOnce();
    return true;
}

QString SettingsFile::cannotSaveMessage(const QString &path)
{
    return QStringLiteral("无法写入设置文件 %1。\n程序将继续运行，但本次对设置的修改在关闭后不会保留。")
        .arg(QDir::toNativeSeparators(path));
}

QString SettingsFile::damagedMessage(const QString &badPath)
{
    return QStringLiteral("设置文件已损坏，所有设置（包括各站标题与上下限）已恢复为默认值。\n原文件已保存为 %1。")
        .arg(QDir::toNativeSeparators(badPath));
}

QString SettingsFile::damagedNotKeptMessage(const QString &path, const QString &badPath)
{
    return QStringLiteral("设置文件 %1 已损坏，且无法另存为 %2。\n为保留原文件，本次运行使用默认设置，"
                          "对设置的修改无法保存。")
        .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(badPath));
}

void SettingsFile::warnOnce()
{
    if (m_warned)
        return;
    m_warned = true;
    emit warning(cannotSaveMessage(path()));
}

void SettingsFile::LoadSettings()
{
    QFile file(path());
    bool writable = file.open(QIODevice::ReadWrite);
    if (!writable && !file.open(QIODevice::ReadOnly)) {
        // Neither readable nor creatable: run on the defaults.
        m_record.setDefaults();
        warnOnce();
        return;
    }

    // Read what the file holds (a fixed cap would make Qt reserve the whole cap for a small file).
    const QByteArray data = file.read(std::min<qint64>(file.size(), kMaxFileBytes));
    int32_t version = -1;
    if (data.size() >= 4)
        version = qFromLittleEndian<int32_t>(data.constData());

    if (version == m_record.formatVersion()) {
        if (m_record.decode(data)) {
            if (!writable)
                warnOnce();
            return;
        }
        // Damaged: keep what the user had beside the new file. When that copy cannot be made, the
        // damaged file is the only one left, so it is not touched for the rest of the run.
        m_record.setDefaults();
        // An earlier damaged copy is kept too: the new one goes to the first free name.
        QString bad = badCopyPath();
        for (int n = 1; QFileInfo::exists(bad) && n < 100; ++n)
            bad = badCopyPath() + QStringLiteral(".%1").arg(n);
        if (QFileInfo::exists(bad) || !QFile::copy(path(), bad)) {
            m_saveBlocked = true;
            m_warned = true;
            emit warning(damagedNotKeptMessage(path(), badCopyPath()));
            return;
        }
        emit warning(damagedMessage(bad));
    } else if (version != -1 && swapEditions(file, data, version, writable)) {
        return;
    }

    m_record.setDefaults();
    if (!writable) {
        warnOnce();
        return;
    }
    const QByteArray record = m_record.encode();
    if (!file.seek(0) || file.write(record) != record.size() || !file.flush())
        warnOnce();
}

void SettingsFile::SaveSettings()
{
    if (m_saveBlocked) {
        warnOnce();
        emit applied();
        return;
    }
    const QByteArray record = m_record.encode();
    QSaveFile file(path());
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(record) != record.size() || !file.commit())
        warnOnce();
    emit applied();
}
