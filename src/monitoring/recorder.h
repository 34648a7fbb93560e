#pragma once
// The reading recorder: while recording is on, one record of what the station panels show is
// appended every RecInterval seconds to the day file RECData/yyyy-mm-dd.txt (code page 936, TAB
// between fields, CR LF after lines). A record is due when more than RecInterval seconds have passed
// since the last one (tested once a second, so usually RecInterval + 1 s apart), and only while the
// bus port is open. A new day closes the old file and starts the new one; its first record follows
// one to two seconds later.
//
// A day file that cannot be written loses nothing while the program runs: the record is kept and
// written, in order, as soon as a later record can be (and once more when the program ends); the
// user is told once. A record cut short by a full disk is taken back out of the file, so every
// line of a day file is whole and appears once.

#include "core/station_reading.h"
#include "runtime/runtime.h"

#include <QDate>
#include <QFile>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class ReadingRecorder : public QObject {
    Q_OBJECT
public:
    // What the recorder reads of the monitoring and the bus.
    struct Sources {
        std::function<const StationReading &(int addr)> reading;
        std::function<QString(int addr)> caption;
        // The lite edition writes its temperature alone, as its panel shows it ("ERR" included).
        bool lite = false;
        QString failedText = kNoValueText; // what a station without a value shows
        std::function<bool()> isWorking;
        std::function<int()> startAddr;
        std::function<int()> endAddr;
        std::function<int()> recInterval;
    };

    static constexpr int kMaxPending = 100000;

    ReadingRecorder(rt::Runtime &runtime, QString folder, Sources sources, QObject *parent = nullptr);
    ~ReadingRecorder() override;

    // How a record's bytes reach its open day file (the file's own write; tests put a failing
    // disk here). Returns the number of bytes written, negative on failure.
    std::function<qint64(QFile &file, const QByteArray &bytes)> writeBytes;

    // The range the last column header was written for (the configured range at start-up).
    void SetHeaderRange(int first, int last);

    void StartRecording();
    void StopRecording();
    bool IsRecording() const;

    QString DayFilePath(const QDate &day) const;
    int64_t RecordCounter() const { return m_counter; }
    qsizetype PendingRecords() const { return static_cast<qsizetype>(m_pending.size()); }
    rt::Timer *timerREC() const { return m_timer; }

signals:
    // A day file could not be written (said once per run).
    void warning(const QString &message);
    // A record was made (and handed to the day file), with its time and every station's reading.
    void Recorded(const QDateTime &time, const QList<StationReading> &readings);

private:
    void onTick();
    void WriteRecord();
    QByteArray ColumnHeader(int first, int last) const;
    // One station's field of a record: "23.5℃51.0%", "---℃---%" (the lite edition "23.5℃").
    QString RecordLine(const StationReading &r) const;
    bool append(const QString &path, const QByteArray &bytes);
    bool flushPending();
    void fail(const QString &path);

    rt::Runtime &m_rt;
    QString m_folder;
    Sources m_src;
    rt::Timer *m_timer;
    int64_t m_counter = 0;
    uint32_t m_lastRecordTick = 0;
    QDate m_date;
    QString m_path;
    int m_headerFirst = 0;
    int m_headerLast = 0;
    struct Pending {
        QString path;
        QByteArray bytes;
    };
    std::deque<Pending> m_pending;
    bool m_warned = false;
};
