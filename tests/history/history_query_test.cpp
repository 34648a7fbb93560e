// The statements of the curve and log windows against a real database: an SQLite file through the
// SQLite3 ODBC driver, and the PostgreSQL server when one is configured.

#include "history/csv_export.h"
#include "history/frm_curve.h"
#include "history/frm_log_mgr.h"

#include "history_fixture.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

class HistoryQueries : public ::testing::TestWithParam<Backend> {};

// Turns each row the curve window holds into "station|temperature|humidity|time" with the window's
// own number and time helpers, so the cases compare plain strings; the reading written as {7,
// 22.3, 60.4, at(2)} becomes "7|22.3|60.4|2031-05-06 10:02:00".
QStringList curveRows(const frmCurve &w)
{
    QStringList out;
    for (const QVariantList &r : w.Rows())
        out << QStringList{r.value(0).toString(), HistoryNumberText(r.value(1)), HistoryNumberText(r.value(2)),
                           HistoryTimeText(r.value(3))}
                   .join('|');
    return out;
}

// Reads the log list's top-level items as "id|type|text|time"; the id column stays empty unless
// withId is set, so the cases don't depend on the ids the database hands out.
QStringList listRows(const frmLogMgr &w, bool withId = false)
{
    QStringList out;
    for (int i = 0; i < w.List()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = w.List()->topLevelItem(i);
        out << QStringList{withId ? item->text(0) : QString(), item->text(1), item->text(2), item->text(3)}.join('|');
    }
    return out;
}

} // namespace

// Each TEST_P runs once per backend, named with the /SQLite or /PostgreSQL suffix from
// backendName; the PostgreSQL run skips through HISTORY_READY when no server is configured.
INSTANTIATE_TEST_SUITE_P(Databases, HistoryQueries, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

TEST_P(HistoryQueries, CurveReadingsOfTheStationBetweenTheTimesInTimeOrder)
{
    HistoryFixture f(GetParam());
    HISTORY_READY(f);
    ASSERT_TRUE(f.insertFixture()) << f.error.toStdString();
    // With the time indexes gone, SQLite hands back station 7's rows in written order (at(3),
    // at(1), at(2)), so getting r1, r2, r3 proves the statement sorts by time.
    ASSERT_TRUE(f.dropTimeIndexes()) << f.error.toStdString();
    frmCurve w(*f.ctx, &f.client);
    auto *search = child<QPushButton>(&w, "cmdSearch");
    child<QLineEdit>(&w, "txtDeviceID")->setText("7");

    const QString r1 = "7|21.0|45.0|2031-05-06 10:01:00", r2 = "7|22.3|60.4|2031-05-06 10:02:00",
                  r3 = "7|23.5|61.0|2031-05-06 10:03:00";
    // Station 8's reading at at(1) and station 7's reading a day earlier lie outside every case,
    // so they must never show up. In the third case one second off each end drops 10:01 and 10:03
    // and leaves only 10:02.
    const struct {
        QDateTime from, to;
        QStringList rows;
    } cases[] = {
        {at(-60), at(10), {r1, r2, r3}},
        {at(1), at(2), {r1, r2}}, // both ends belong to the range
        {at(1).addSecs(1), at(3).addSecs(-1), {r2}},
        {at(5), at(1), {}}, // a start after the end
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from.toString(Qt::ISODate).toStdString() + " … " + c.to.toString(Qt::ISODate).toStdString());
        f.messages.clear();
        child<QDateTimeEdit>(&w, "DTP1")->setDateTime(c.from);
        child<QDateTimeEdit>(&w, "DTP2")->setDateTime(c.to);
        search->click();
        // The search runs on the database thread: the window stays busy and its button disabled
        // until settle delivers the answer.
        EXPECT_TRUE(w.Busy());
        EXPECT_FALSE(search->isEnabled());
        f.settle();
        EXPECT_FALSE(w.Busy());
        EXPECT_TRUE(search->isEnabled());
        EXPECT_EQ(curveRows(w), c.rows);
        // Only an empty result brings the message; a search with rows says nothing.
        EXPECT_EQ(f.messages, c.rows.isEmpty() ? QStringList{"查询完成: 没有数据!"} : QStringList{});
    }
    EXPECT_EQ(w.DrawnCount(), 1); // the chart keeps the last rows found
}

// The station text must read as a plain whole number; injected SQL, a full-width digit, a decimal,
// an exponent, a number past the int range and an empty field are all turned away.
TEST_P(HistoryQueries, TheStationIsAWholeNumberOrNothingIsAsked)
{
    HistoryFixture f(GetParam());
    HISTORY_READY(f);
    ASSERT_TRUE(f.insertFixture()) << f.error.toStdString();
    frmCurve w(*f.ctx, &f.client);
    const struct {
        const char *text;
        int rows;
    } cases[] = {
        {"7", 3},
        {" 7 ", 3},
        {"+7", 3},
        {"7' OR '1'='1", 0},
        {"7; DROP TABLE TB_RAWData", 0},
        {"7 OR 1=1", 0},
        {"７", 0}, // a full-width digit
        {"7.0", 0},
        {"1e1", 0},
        {"99999999999", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        f.messages.clear();
        child<QLineEdit>(&w, "txtDeviceID")->setText(QString::fromUtf8(c.text));
        child<QPushButton>(&w, "cmdSearch")->click();
        // Text that is turned away never reaches the database, so the window is not busy and the
        // message is already there before settle runs.
        if (c.rows == 0) {
            // Nothing was sent to the database: the answer is there at once.
            EXPECT_FALSE(w.Busy());
            EXPECT_EQ(f.messages, QStringList{"查询完成: 没有数据!"});
        }
        f.settle();
        EXPECT_EQ(w.Rows().size(), c.rows);
    }
    // The range from three days before to a day after covers all five fixture readings; still
    // counting five shows that none of the injected texts deleted or dropped anything.
    const auto left = f.query("SELECT COUNT(*) FROM TB_RAWData WHERE RecvTime >= ? AND RecvTime <= ?",
                              {at(-3 * 24 * 60), at(24 * 60)});
    ASSERT_TRUE(left) << f.error.toStdString();
    EXPECT_EQ(left->value(0).value(0).toInt(), 5);
}

TEST_P(HistoryQueries, EventsOfOneTypeOrOfAllInTimeOrder)
{
    HistoryFixture f(GetParam());
    HISTORY_READY(f);
    ASSERT_TRUE(f.insertFixture()) << f.error.toStdString();
    ASSERT_TRUE(f.dropTimeIndexes()) << f.error.toStdString();
    frmLogMgr w(*f.ctx, &f.client);
    auto *type = child<QComboBox>(&w, "cbLogType");
    // Index 0 is the entry for all types, and it is where the combo box starts.
    EXPECT_EQ(type->currentIndex(), 0);
    EXPECT_EQ(type->currentText(), "所有类别");

    const QString sms1 = "|3 短信发送|短信已发送：13800000001\r\n站 7 温度 23.5|2031-05-06 10:01:00";
    const QString comm = "|1 通讯异常|通讯异常：站 5 没有回应|2031-05-06 10:02:00";
    const QString sms2 = "|3 短信发送|短信已发送：13800000002, \"值班\"|2031-05-06 10:05:00";
    const struct {
        int index;
        QStringList rows; // the list afterwards
        // Cases 2 and 4 run after case 3 and find nothing, so the list keeps case 3's two SMS rows
        // and only the message tells of the empty search.
        bool noData;
    } cases[] = {
        {0, {sms1, comm, sms2}, false},
        {1, {comm}, false},
        {3, {sms1, sms2}, false},
        {2, {sms1, sms2}, true}, // none of type 2: the list stays
        {4, {sms1, sms2}, true}, // type 4 only two days before
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        f.messages.clear();
        type->setCurrentIndex(c.index);
        child<QPushButton>(&w, "cmdSearch")->click();
        EXPECT_TRUE(w.Busy());
        f.settle();
        EXPECT_FALSE(w.Busy());
        EXPECT_EQ(listRows(w), c.rows);
        EXPECT_EQ(f.messages, c.noData ? QStringList{"查询完成: 没有数据!"} : QStringList{});
    }

    // A start after the end finds nothing.
    frmLogMgr fresh(*f.ctx, &f.client);
    // A new window starts with an empty list, so the zero rows after a reversed range can't be
    // rows left over from the cases above.
    child<QDateTimeEdit>(&fresh, "DTP1")->setDateTime(at(5));
    child<QDateTimeEdit>(&fresh, "DTP2")->setDateTime(at(1));
    f.messages.clear();
    fresh.Search();
    f.settle();
    EXPECT_EQ(fresh.List()->topLevelItemCount(), 0);
    EXPECT_EQ(f.messages, QStringList{"查询完成: 没有数据!"});
}
