#pragma once
// The settings records and their file config.bin.
//
// Settings is the monitor's record (version 9, 42 fields); LiteSettings the earlier edition's
// (version 2, 19 fields). Both are written by the one codec of record_codec.h. Besides its members,
// each lists its fields once, by name and in file order, in visit(); the file, ChangedFields and
// the copy between the two records all follow that list.

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

using StationFloats = std::array<float, 256>;
using StationBools = std::array<bool, 256>;
using StationTexts = std::array<QString, 256>;

// What a settings file needs of a record.
class SettingsRecord {
public:
    virtual ~SettingsRecord() = default;
    // The version a file must hold to be read.
    virtual int32_t formatVersion() const = 0;
    virtual void setDefaults() = 0;
    virtual QByteArray encode() const = 0;
    // Reads a whole record from the start of data; false (and the record unchanged) when the data
    // is cut short, damaged or of another version.
    virtual bool decode(const QByteArray &data) = 0;
};

struct Settings final : SettingsRecord {
    static constexpr int32_t kVersion = 9;

    int32_t Version = 0;
    QString MainCaption;
    int32_t ComPort = 0;
    int32_t Baudrate = 0;
    int32_t StartAddr = 0;
    int32_t EndAddr = 0;
    int32_t RecInterval = 0;
    QString DBDriver;
    QString DBHost;
    QString DBName;
    QString DBUser;
    QString DBPwd;
    QString ConnectString;
    int32_t PaneWidth = 0;
    int32_t PaneHeight = 0;
    QString FontName;
    bool FontBold = false;
    bool FontItalic = false;
    int32_t FontSize = 0;
    int32_t DelayTime = 0;
    int32_t Overtime = 0;
    int32_t WorkState = 0;
    StationFloats TempMax{};
    StationFloats TempMin{};
    StationFloats RHMax{};
    StationFloats RHMin{};
    StationTexts Caption;
    int32_t SMSComPort = 0;
    int32_t SMSBaudrate = 0;
    std::array<QString, 5> RecvPhone;
    QString SMSTempText;
    QString SMSRHText;
    StationFloats SMSTempMax{};
    StationFloats SMSTempMin{};
    StationFloats SMSRHMax{};
    StationFloats SMSRHMin{};
    StationBools StationFlagA{};
    StationBools StationFlagB{};
    int32_t SMSSendInterval = 0;
    bool SMSImmediatelySend = false;
    QString ReservedText;
    std::array<uint8_t, 8> ReservedBytes{};

    Settings() { setDefaults(); }

    int32_t formatVersion() const override { return kVersion; }
    void setDefaults() override;
    QByteArray encode() const override;
    bool decode(const QByteArray &data) override;

    // Every field, in file order, under its name. With one record this is the file (the codec);
    // with two, io gets each field of both side by side (ChangedFields).
    template <class IO, class... Rec>
    static void visit(IO &io, Rec &...r)
    {
        io.i32("Version", r.Version...);
        io.text("MainCaption", r.MainCaption...);
        io.i32("ComPort", r.ComPort...);
        io.i32("Baudrate", r.Baudrate...);
        io.i32("StartAddr", r.StartAddr...);
        io.i32("EndAddr", r.EndAddr...);
        io.i32("RecInterval", r.RecInterval...);
        io.text("DBDriver", r.DBDriver...);
        io.text("DBHost", r.DBHost...);
        io.text("DBName", r.DBName...);
        io.text("DBUser", r.DBUser...);
        io.text("DBPwd", r.DBPwd...);
        io.text("ConnectString", r.ConnectString...);
        io.i32("PaneWidth", r.PaneWidth...);
        io.i32("PaneHeight", r.PaneHeight...);
        io.text("FontName", r.FontName...);
        io.b16("FontBold", r.FontBold...);
        io.b16("FontItalic", r.FontItalic...);
        io.i32("FontSize", r.FontSize...);
        io.i32("DelayTime", r.DelayTime...);
        io.i32("Overtime", r.Overtime...);
        io.i32("WorkState", r.WorkState...);
        io.array("TempMax", r.TempMax...);
        io.array("TempMin", r.TempMin...);
        io.array("RHMax", r.RHMax...);
        io.array("RHMin", r.RHMin...);
        io.array("Caption", r.Caption...);
        io.i32("SMSComPort", r.SMSComPort...);
        io.i32("SMSBaudrate", r.SMSBaudrate...);
        io.array("RecvPhone", r.RecvPhone...);
        io.text("SMSTempText", r.SMSTempText...);
        io.text("SMSRHText", r.SMSRHText...);
        io.array("SMSTempMax", r.SMSTempMax...);
        io.array("SMSTempMin", r.SMSTempMin...);
        io.array("SMSRHMax", r.SMSRHMax...);
        io.array("SMSRHMin", r.SMSRHMin...);
        io.array("StationFlagA", r.StationFlagA...);
        io.array("StationFlagB", r.StationFlagB...);
        io.i32("SMSSendInterval", r.SMSSendInterval...);
        io.b16("SMSImmediatelySend", r.SMSImmediatelySend...);
        io.text("ReservedText", r.ReservedText...);
        io.bytes("ReservedBytes", r.ReservedBytes...);
    }
};

// The names of the fields that differ between two records, in record order (WorkState, which only
// says who uses the bus at the moment, is left out). Names only: no value, so no password, appears.
QStringList ChangedFields(const Settings &before, const Settings &after);

struct LiteSettings final : SettingsRecord {
    static constexpr int32_t kVersion = 2;

    int32_t Version = 0;
    QString MainCaption;
    int32_t ComPort = 0;
    int32_t Baudrate = 0;
    int32_t StartAddr = 0;
    int32_t EndAddr = 0;
    int32_t RecInterval = 0;
    int32_t PaneWidth = 0;
    int32_t PaneHeight = 0;
    QString FontName;
    bool FontBold = false;
    bool FontItalic = false;
    int32_t FontSize = 0;
    int32_t DelayTime = 0;
    int32_t Overtime = 0; // stored and edited; the lite poll cycle does not use it
    int32_t WorkState = 0;
    StationFloats TempMax{};
    StationFloats TempMin{};
    StationTexts Caption;

    LiteSettings() { setDefaults(); }

    int32_t formatVersion() const override { return kVersion; }
    void setDefaults() override;
    QByteArray encode() const override;
    bool decode(const QByteArray &data) override;

    // Every field, in file order, under its name. With a LiteSettings and a Settings, io gets each
    // lite field beside the Settings field of the same name (LiteFileRecord's copy).
    template <class IO, class... Rec>
    static void visit(IO &io, Rec &...r)
    {
        io.i32("Version", r.Version...);
        io.text("MainCaption", r.MainCaption...);
        io.i32("ComPort", r.ComPort...);
        io.i32("Baudrate", r.Baudrate...);
        io.i32("StartAddr", r.StartAddr...);
        io.i32("EndAddr", r.EndAddr...);
        io.i32("RecInterval", r.RecInterval...);
        io.i32("PaneWidth", r.PaneWidth...);
        io.i32("PaneHeight", r.PaneHeight...);
        io.text("FontName", r.FontName...);
        io.b16("FontBold", r.FontBold...);
        io.b16("FontItalic", r.FontItalic...);
        io.i32("FontSize", r.FontSize...);
        io.i32("DelayTime", r.DelayTime...);
        io.i32("Overtime", r.Overtime...);
        io.i32("WorkState", r.WorkState...);
        io.array("TempMax", r.TempMax...);
        io.array("TempMin", r.TempMin...);
        io.array("Caption", r.Caption...);
    }
};

// The lite edition's file (version 2) for the monitor's record in memory: the 19 fields of the
// version-2 record are read and written, with its defaults; the others keep the monitor's defaults
// and are never saved. So both editions run on one Settings record.
class LiteFileRecord final : public SettingsRecord {
public:
    explicit LiteFileRecord(Settings &settings) : m_s(settings) {}

    int32_t formatVersion() const override { return LiteSettings::kVersion; }
    void setDefaults() override;
    QByteArray encode() const override;
    bool decode(const QByteArray &data) override;

private:
    Settings &m_s;
};

// config.bin in the data folder, for one record.
//
// LoadSettings fills the record from the file, or writes the defaults over the file's beginning
// when it is missing, shorter than 4 bytes or of another version (the file is not truncated, so an
// older, longer file keeps its tail). A file of the right version that is cut short or damaged is
// copied to config.bin.bad first (config.bin.bad.1, .2, … when earlier copies are there), handled the same way, and reported once through warning(); when
// that copy cannot be made, the damaged file is left as it is and the run goes on with the defaults
// in memory, saving nothing.
//
// SaveSettings writes the whole record as a new file (replacing the old one only once the new one
// is complete, so a failed save loses nothing) and then raises applied(), the hook through which
// the main window applies the settings again.
//
// When the folder cannot be written the record still holds the defaults (or what could be read),
// and warning() says so once per run.
//
// The two editions may share a data folder. A readable file of the other edition is kept beside
// as config.bin.v9 (or .v2) before it is replaced, and when the file is not of this edition but a
// kept copy of this edition is there, that copy is read (and becomes config.bin again).
class SettingsFile : public QObject {
    Q_OBJECT
public:
    SettingsFile(SettingsRecord &record, const QString &dataFolder, QObject *parent = nullptr);

    void LoadSettings();
    void SaveSettings();

    QString path() const;
    QString badCopyPath() const;
    // Where a file of version v is kept while the other edition uses the folder.
    QString keptCopyPath(int32_t version) const;

    static QString cannotSaveMessage(const QString &path);
    static QString damagedMessage(const QString &badPath);
    static QString damagedNotKeptMessage(const QString &path, const QString &badPath);

signals:
    void applied();
    void warning(const QString &message);

private:
    void warnOnce();
    // The file holds another edition's record: keeps it, then reads this edition's kept copy.
    // True when the file was dealt with (that copy read, or the file could not be kept and is left
    // alone); false when the defaults are to replace it.
    bool swapEditions(QFile &file, const QByteArray &data, int32_t version, bool writable);

    SettingsRecord &m_record;
    QString m_folder;
    bool m_warned = false;
    bool m_saveBlocked = false; // a damaged file that could not be copied aside
};
