/*
 * Tests ReadingRecorder, which writes the stations' readings to one text file per day in the code
 * page toCodePage gives. RecorderFixture supplies the recorder's Sources as lambdas over plain
 * fields. A test changes values, the address range, the interval or the bus state, then advances
 * the virtual clock, and the recorder checks once a second whether a record is due. Files are
 * compared byte for byte: new and continued files, headers repeated on range changes, the day
 * change, and records held in memory while the file cannot be written and written later.
 */
#include "monitoring/recorder.h"

#include "core/codepage.h"
#include "support/virtual_runtime.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/test_bytes.h"

#include <map>
#include <optional>

namespace {

// Turns expected text into the file's encoding, so each comparison is on bytes.
QByteArray gbk(const QString &text) { return toCodePage(text); }

// The recorder over a fake set of panels and a bus that is open unless the test closes it.
struct RecorderFixture {
    RecorderFixture()
    {
        // A fixed start makes the record times in the expected texts predictable.
        rt.setDateTime(QDateTime(QDate(2026, 3, 5), QTime(8, 7, 9)));
        ReadingRecorder::Sources s;
        // Rebuilds the station's reading on every call. A station missing from values, or without
        // a temperature, is NoReply with both quantities absent. A missing humidity alone stays Ok
        // with only rh absent. The map keeps the referenced reading alive after the call.
        s.reading = [this](int a) -> const StationReading & {
            StationReading &r = readings[a];
            r.addr = a;
            const auto it = values.find(a);
            r.status = it == values.end() || !it->second.first ? StationStatus::NoReply : StationStatus::Ok;
            r.temp = it == values.end() || !it->second.first ? Quantity::Absent() : Quantity::FromRaw(*it->second.first);
            r.rh = it == values.end() || !it->second.second ? Quantity::Absent() : Quantity::FromRaw(*it->second.second);
            return r;
        };
        // Pads the address to three digits, so 1 becomes 001, as in the header column 1(001).
        s.caption = [](int a) { return QStringLiteral("%1").arg(a, 3, 10, QLatin1Char('0')); };
        s.isWorking = [this] { return working; };
        s.startAddr = [this] { return first; };
        s.endAddr = [this] { return last; };
        s.recInterval = [this] { return interval; };
        folder = dir.filePath("RECData");
        // Built last, so every field its lambdas read already exists.
        recorder = std::make_unique<ReadingRecorder>(rt, folder, s);
    }

    QString file(const char *day = "2026-03-05") const { return folder + "/" + day + ".txt"; }

    QTemporaryDir dir;
    QString folder;
    rt::VirtualRuntime rt;
    // Each station's temperature and humidity in tenths; nothing: no value.
    using Tenths = std::optional<int16_t>;
    // Station 1 is 23.5 and 45.2, and station 2 is -1.0 and 60.0.
    std::map<int, std::pair<Tenths, Tenths>> values{{1, {235, 452}}, {2, {-10, 600}}};
    std::map<int, StationReading> readings;
    bool working = true;
    int first = 1;
    int last = 2;
    int interval = 2;
    std::unique_ptr<ReadingRecorder> recorder;
};

// Header for the range 1…2: counter, time, then one caption column per station, each followed by a
// tab, then an empty line.
const QByteArray kHeader12 = gbk(QStringLiteral("序号\t记录时间\t1(001)\t2(002)\t\r\n\r\n"));

} // namespace

TEST(ReadingRecorder, NewDayFileByteForByte)
{
    RecorderFixture f;
    // StartRecording writes the title and the header at once, before any record.
    f.recorder->StartRecording();
    EXPECT_EQ(readFile(f.file()), gbk(QStringLiteral("2026-03-05 数据记录\r\n\r\n")) + kHeader12);

    // The due test is strict and made once a second: records come 3 s apart for an interval of 2 s.
    f.rt.advance(2999);
    EXPECT_EQ(f.recorder->RecordCounter(), 0);
    f.rt.advance(1);
    // Station 1 loses its values before record 2, which then shows placeholders with their units.
    f.values[1] = {std::nullopt, std::nullopt};
    f.rt.advance(3000);
    EXPECT_EQ(readFile(f.file()), gbk(QStringLiteral("2026-03-05 数据记录\r\n\r\n")) + kHeader12 +
                                      gbk(QStringLiteral("1\t08:07:12\t23.5℃45.2%\t-1.0℃60.0%\r\n"
                                                         "2\t08:07:15\t---℃---%\t-1.0℃60.0%\r\n")));
    // Each ℃ takes two bytes in the code page.
    EXPECT_EQ(gbk(QStringLiteral("℃")).size(), 2);
}

TEST(ReadingRecorder, ContinuesAnExistingFile)
{
    // Each case holds the existing content and the counter of the record expected next. That
    // counter is one more than the number leading the last non-blank line, with blanks ignored and
    // no 16-bit limit. With no numbered line it is 1.
    const struct {
        const char *what;
        QByteArray content;
        int64_t next;
    } cases[] = {
        {"last record 17, two empty lines after it", kHeader12 + "16\t08:00:00\tx\r\n17\t08:05:00\ty\r\n\r\n\r\n", 18},
        {"only the title and the header", gbk(QStringLiteral("2026-03-05 数据记录\r\n\r\n")) + kHeader12, 1},
        {"beyond 16 bits", "40000\t08:05:00\ty\r\n", 40001},
        {"blanks around the last line", "  7\t08:05:00\ty  \r\n  \r\n", 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RecorderFixture f;
        // The file exists beforehand, so recording continues it instead of writing a title and
        // header.
        QDir().mkpath(f.folder);
        QFile out(f.file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.content);
        out.close();

        f.recorder->StartRecording();
        f.rt.advance(3000);
        const QByteArray data = readFile(f.file());
        EXPECT_TRUE(data.startsWith(c.content)); // nothing rewritten
        EXPECT_EQ(data.mid(c.content.size()),
                  gbk(QStringLiteral("%1\t08:07:12\t23.5℃45.2%\t-1.0℃60.0%\r\n").arg(c.next)));
    }
}

TEST(ReadingRecorder, RangeChanges)
{
    RecorderFixture f;
    f.first = 1;
    f.last = 4;
    // SetHeaderRange sets the range the current header describes. When the range differs at a
    // record, an empty line and a new header come first.
    f.recorder->SetHeaderRange(1, 4);
    f.recorder->StartRecording();
    f.rt.advance(3000);
    // Narrowing to 1…2 makes record 2 follow a new header. Record 1 had placeholders for stations
    // 3 and 4, which have no values.
    f.last = 2;
    f.rt.advance(3000);
    const QByteArray data = readFile(f.file());
    EXPECT_TRUE(data.endsWith(gbk(QStringLiteral("1\t08:07:12\t23.5℃45.2%\t-1.0℃60.0%\t---℃---%\t---℃---%\r\n"
                                                  "\r\n序号\t记录时间\t1(001)\t2(002)\t\r\n\r\n"
                                                  "2\t08:07:15\t23.5℃45.2%\t-1.0℃60.0%\r\n"))));

    // First address above the last: only the counter and the time.
    f.first = 5;
    f.last = 4;
    f.rt.advance(3000);
    // With an empty range the header and the record hold only the counter and the time.
    EXPECT_TRUE(readFile(f.file()).endsWith("\r\n\r\n" + gbk(QStringLiteral("序号\t记录时间\t\r\n\r\n3\t08:07:18\r\n"))));
}

TEST(ReadingRecorder, HeaderTwiceWhenTheRangeChangedBeforeTheFileWasCreated)
{
    RecorderFixture f;
    f.recorder->SetHeaderRange(1, 4); // range at start-up; changed to 1…2 before recording
    f.recorder->StartRecording();
    f.rt.advance(3000);
    // The file's head is written with the current range 1…2. The range set earlier still differs
    // at the first record, so the same header appears twice.
    EXPECT_EQ(readFile(f.file()), gbk(QStringLiteral("2026-03-05 数据记录\r\n\r\n")) + kHeader12 + "\r\n" + kHeader12 +
                                      gbk(QStringLiteral("1\t08:07:12\t23.5℃45.2%\t-1.0℃60.0%\r\n")));
}

TEST(ReadingRecorder, NoRecordWhileThePortIsClosedAndOneAtOnceWhenItOpens)
{
    RecorderFixture f;
    // While the bus is not working no record is made at all.
    f.working = false;
    f.recorder->StartRecording();
    f.rt.advance(10000);
    EXPECT_EQ(f.recorder->RecordCounter(), 0);
    f.working = true;
    // Once the bus works, a record comes within a second instead of a full interval later:
    // 08:07:20 is 11 s after the start.
    f.rt.advance(1000);
    EXPECT_EQ(f.recorder->RecordCounter(), 1);
    EXPECT_TRUE(readFile(f.file()).endsWith(gbk(QStringLiteral("1\t08:07:20\t23.5℃45.2%\t-1.0℃60.0%\r\n"))));

    // After StopRecording the counter no longer moves.
    f.recorder->StopRecording();
    f.rt.advance(10000);
    EXPECT_EQ(f.recorder->RecordCounter(), 1);
}

TEST(ReadingRecorder, DayChange)
{
    RecorderFixture f;
    // A 300 s interval keeps the interval alone from causing any record near midnight.
    f.interval = 300;
    f.rt.setDateTime(QDateTime(QDate(2026, 3, 5), QTime(23, 59, 57)));
    f.recorder->StartRecording();
    // At midnight the new day's file is created with its own title and header.
    f.rt.advance(3000); // 00:00:00: the new day's file
    EXPECT_EQ(readFile(f.file("2026-03-06")), gbk(QStringLiteral("2026-03-06 数据记录\r\n\r\n")) + kHeader12);
    f.rt.advance(2000);
    EXPECT_EQ(readFile(f.file("2026-03-06")), gbk(QStringLiteral("2026-03-06 数据记录\r\n\r\n")) + kHeader12 +
                                                  gbk(QStringLiteral("1\t00:00:02\t23.5℃45.2%\t-1.0℃60.0%\r\n")));
    // The old day's file keeps only its head: no record is written there.
    EXPECT_EQ(readFile(f.file("2026-03-05")), gbk(QStringLiteral("2026-03-05 数据记录\r\n\r\n")) + kHeader12);
}

TEST(ReadingRecorder, AFileThatCannotBeWrittenLosesNothing)
{
    RecorderFixture f;
    // A plain file where the folder should be: nothing can be created inside it.
    QFile blocker(f.folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSignalSpy warned(f.recorder.get(), &ReadingRecorder::warning);

    f.recorder->StartRecording();
    f.rt.advance(6000);
    // The counter advances though nothing reaches the file, while the records wait in memory.
    EXPECT_EQ(f.recorder->RecordCounter(), 2);
    EXPECT_EQ(f.recorder->PendingRecords(), 3); // the file's head and two records
    // One warning covers the whole outage.
    EXPECT_EQ(warned.count(), 1);

    // With the blocker gone, the next due attempt creates the folder and writes all held lines in
    // order.
    ASSERT_TRUE(QFile::remove(f.folder));
    f.rt.advance(3000);
    EXPECT_EQ(f.recorder->PendingRecords(), 0);
    EXPECT_EQ(readFile(f.file()), gbk(QStringLiteral("2026-03-05 数据记录\r\n\r\n")) + kHeader12 +
                                      gbk(QStringLiteral("1\t08:07:12\t23.5℃45.2%\t-1.0℃60.0%\r\n"
                                                         "2\t08:07:15\t23.5℃45.2%\t-1.0℃60.0%\r\n"
                                                         "3\t08:07:18\t23.5℃45.2%\t-1.0℃60.0%\r\n")));
    EXPECT_EQ(warned.count(), 1);
}

TEST(ReadingRecorder, ARecordCutShortByAFullDiskAppearsOnceAndWhole)
{
    RecorderFixture f;
    f.recorder->StartRecording();
    f.rt.advance(3000); // the file's head and record 1
    ASSERT_EQ(f.recorder->RecordCounter(), 1);

    // The disk fills in the middle of the next record: only part of it reaches the file.
    bool full = true;
    // While full, the hook writes all but the last two bytes and reports failure with -1.
    f.recorder->writeBytes = [&](QFile &file, const QByteArray &bytes) -> qint64 {
        if (!full)
            return file.write(bytes);
        file.write(bytes.left(bytes.size() - 2));
        return -1;
    };
    f.rt.advance(3000);
    // The cut-short record counts as still pending.
    EXPECT_EQ(f.recorder->PendingRecords(), 1);
    full = false;
    f.rt.advance(3000);
    EXPECT_EQ(f.recorder->PendingRecords(), 0);
    // Record 2 appears once and whole: the cut-short bytes do not remain in the file.
    EXPECT_EQ(readFile(f.file()), gbk(QStringLiteral("2026-03-05 数据记录\r\n\r\n")) + kHeader12 +
                                      gbk(QStringLiteral("1\t08:07:12\t23.5℃45.2%\t-1.0℃60.0%\r\n"
                                                         "2\t08:07:15\t23.5℃45.2%\t-1.0℃60.0%\r\n"
                                                         "3\t08:07:18\t23.5℃45.2%\t-1.0℃60.0%\r\n")));
}

TEST(ReadingRecorder, HeldRecordsAreTriedOnceMoreWhenTheProgramEnds)
{
    RecorderFixture f;
    QFile blocker(f.folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSignalSpy warned(f.recorder.get(), &ReadingRecorder::warning);
    f.recorder->StartRecording();
    f.rt.advance(3000);
    // Two lines are held: the file's head and record 1.
    ASSERT_EQ(f.recorder->PendingRecords(), 2);
    ASSERT_EQ(warned.count(), 1);
    // The warning says that records still unwritten when the program exits are lost.
    EXPECT_TRUE(warned.at(0).at(0).toString().contains("程序退出时仍未写入的记录会丢失"));

    ASSERT_TRUE(QFile::remove(f.folder));
    // Destroying the recorder makes one more write attempt, so the held head and record reach the
    // file.
    f.recorder.reset(); // the program ends before the next record is due
    EXPECT_EQ(readFile(f.file()), gbk(QStringLiteral("2026-03-05 数据记录\r\n\r\n")) + kHeader12 +
                                      gbk(QStringLiteral("1\t08:07:12\t23.5℃45.2%\t-1.0℃60.0%\r\n")));
}
