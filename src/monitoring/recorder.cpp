/*
 * Keeps a day file of timed records of what the stations show: a one-second timer calls onTick,
 * which switches to a new day file when the date changes and calls WriteRecord once more than
 * RecInterval seconds have passed. WriteRecord builds one TAB-separated line from the Sources
 * callbacks and queues it in m_pending, and flushPending writes the queue in order through append,
 * which cuts a partial write back out of the file. StartRecording must run first: WriteRecord does
 * nothing while the timer is stopped.
 */
#include "monitoring/recorder.h"

#include "core/codepage.h"
#include "core/numeric.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Every line of a day file, header lines included, ends with this.
const QByteArray kCrLf("\r\n");

} // namespace

ReadingRecorder::ReadingRecorder(rt::Runtime &runtime, QString folder, Sources sources, QObject *parent)
    : QObject(parent), m_rt(runtime), m_folder(std::move(folder)), m_src(std::move(sources)),
      m_timer(runtime.createTimer(this))
{
    m_timer->setObjectName(QStringLiteral("timerREC"));
    m_timer->setInterval(1000);
    connect(m_timer, &rt::Timer::tick, this, &ReadingRecorder::onTick);
    // The range the constructor starts from is the configured one, so a record with an unchanged
    // range adds no second header.
    SetHeaderRange(m_src.startAddr(), m_src.endAddr());
}

void ReadingRecorder::SetHeaderRange(int first, int last)
{
    m_headerFirst = first;
    m_headerLast = last;
}

bool ReadingRecorder::IsRecording() const { return m_timer->isEnabled(); }

QString ReadingRecorder::DayFilePath(const QDate &day) const
{
    // The file name is the day's date as year-month-day, with ".txt", inside the recorder's
    // folder.
    return QDir(m_folder).filePath(day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".txt"));
}

QByteArray ReadingRecorder::ColumnHeader(int first, int last) const
{
    // Two columns for the record number and time, then one "addr(caption)" column per station,
    // each with a TAB after it; the two CR LF leave a blank line before the first record.
    QString h = QStringLiteral("序号\t记录时间\t");
    for (int s = first; s <= last; ++s)
        h += QStringLiteral("%1(%2)\t").arg(s).arg(m_src.caption(s));
    return toCodePage(h) + kCrLf + kCrLf;
}

void ReadingRecorder::StartRecording()
{
    const QDate today = m_rt.currentDateTime().date();
    m_path = DayFilePath(today);
    QFile file(m_path);
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly)) {
            const QStringList lines = fromCodePage(file.readAll()).split(QStringLiteral("\r\n"));
            // The file is searched from its end; the empty piece that split leaves after the last
            // CR LF, and any blank line, is skipped, so the last record's number is found.
            for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
                const QString line = it->trimmed();
                if (line.isEmpty())
                    continue;
                // Counters keep counting past 32767 (and past 32 bits they restart at 0).
                const auto n = toInt32(line.section(u'\t', 0, 0));
                // A first field that is not a number (for example a header line) makes the counter
                // start again from 0.
                m_counter = n.ok() ? n.value : 0;
                break;
            }
        } else {
            fail(m_path);
        }
    } else {
        // A new day file gets a title line, a blank line and the column header; a header that
        // cannot be written is held so that it goes out ahead of the day's records.
        const QString title = today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 数据记录");
        const QByteArray head = toCodePage(title) + kCrLf + kCrLf + ColumnHeader(m_src.startAddr(), m_src.endAddr());
        QDir().mkpath(m_folder);
        if (!append(m_path, head))
            m_pending.push_back({m_path, head});
        m_counter = 0;
    }
    // Counting starts now, so the first record of a run comes only after more than RecInterval
    // seconds.
    m_lastRecordTick = m_rt.tickCount();
    m_date = today;
    m_timer->start();
}

void ReadingRecorder::StopRecording() { m_timer->stop(); }

void ReadingRecorder::onTick()
{
    const int64_t intervalMs = static_cast<int64_t>(m_src.recInterval()) * 1000;
    const QDate today = m_rt.currentDateTime().date();
    // A new day: the old day file is left and the new one opened; the tick is then set back so the
    // first record follows one to two seconds later instead of a whole interval.
    if (today != m_date) {
        StopRecording();
        StartRecording();
        // With RecInterval 60 the tick is set 59000 ms back; a second later about 60000 ms have
        // passed, which is a record only if it is more than 60000, otherwise the tick after that
        // writes it.
        m_lastRecordTick = m_rt.tickCount() - static_cast<uint32_t>(intervalMs) + 1000;
        m_date = today;
    }
    // Strictly more than the interval: with RecInterval 10 and one-second ticks, the record comes
    // on the tick that finds about 11 s passed.
    if (intervalMs < static_cast<int64_t>(rt::elapsedMs(m_rt.tickCount(), m_lastRecordTick)))
        WriteRecord();
}

void ReadingRecorder::WriteRecord()
{
    // With recording off or the bus not working no record is made and the counter does not
    // advance.
    if (!m_timer->isEnabled() || !m_src.isWorking())
        return;
    QByteArray bytes;
    const int first = m_src.startAddr();
    const int last = m_src.endAddr();
    // A changed station range puts a blank line and a new header in the same bytes as this record,
    // so both are written or held together.
    if (first != m_headerFirst || last != m_headerLast) {
        bytes += kCrLf + ColumnHeader(first, last);
        SetHeaderRange(first, last);
    }
    ++m_counter;
    const QDateTime now = m_rt.currentDateTime();
    QStringList fields{QString::number(m_counter), now.toString(QStringLiteral("HH:mm:ss"))};
    QList<StationReading> values;
    for (int s = first; s <= last; ++s) {
        const StationReading &r = m_src.reading(s);
        fields << RecordLine(r);
        values.append(r);
    }
    bytes += toCodePage(fields.join(u'\t')) + kCrLf;

    // The record joins the back of the queue behind any held ones; past kMaxPending the oldest
    // held record is dropped, so memory stays bounded.
    m_pending.push_back({m_path, bytes});
    if (static_cast<int>(m_pending.size()) > kMaxPending)
        m_pending.pop_front();
    flushPending();
    // The interval restarts even when the record could only be held.
    m_lastRecordTick = m_rt.tickCount();
    // Listeners get the record whether or not it reached the file.
    emit Recorded(now, values);
}

QString ReadingRecorder::RecordLine(const StationReading &r) const
{
    // The temperature text comes from RecordText with the edition's flag; humidity, in the full
    // edition alone, is asked for with the lite flag off.
    const QString t = RecordText(r.temp, r.status, m_src.lite, m_src.failedText);
    if (m_src.lite)
        return t + QStringLiteral("℃");
    return t + QStringLiteral("℃") + RecordText(r.rh, r.status, false, m_src.failedText) + QStringLiteral("%");
}

bool ReadingRecorder::flushPending()
{
    // Held records go out front first; the first one that fails stops the flush, so it and those
    // behind it stay held in their order and the next call starts from it again.
    while (!m_pending.empty()) {
        const Pending &p = m_pending.front();
        // The folder is made again before each write, in case it was removed while the program
        // runs.
        QDir().mkpath(QFileInfo(p.path).absolutePath());
        if (!append(p.path, p.bytes)) {
            fail(p.path);
            return false;
        }
        m_pending.pop_front();
    }
    return true;
}

bool ReadingRecorder::append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // The size before writing is where a failed write is cut back to.
    const qint64 before = file.size();
    // A writeBytes hook, when set, takes the place of the file's own write.
    const qint64 written = writeBytes ? writeBytes(file, bytes) : file.write(bytes);
    bool ok = written == bytes.size() && file.flush();
    file.close();
    // The error is read after close, since closing can itself fail to write out what was buffered.
    ok = ok && file.error() == QFileDevice::NoError;
    if (!ok) {
        // A record cut short (a full disk) is taken back, so that the whole record, written again
        // later, makes one line and appears once.
        QFile::resize(path, before);
    }
    return ok;
}

ReadingRecorder::~ReadingRecorder()
{
    // Held records get a last chance before the program ends.
    flushPending();
}

void ReadingRecorder::fail(const QString &path)
{
    // The warning is given at most once; nothing in this code resets m_warned.
    if (m_warned)
        return;
    m_warned = true;
    emit warning(QStringLiteral("无法写入记录文件 %1。\n未写入的记录暂存在内存中，待文件可写时补写；"
                                "程序退出时仍未写入的记录会丢失。")
                     .arg(QDir::toNativeSeparators(path)));
}
