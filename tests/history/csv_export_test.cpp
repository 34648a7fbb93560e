// The CSV files of the history windows, byte for byte, and how database values are shown.

#include "history/csv_export.h"

#include "support/test_bytes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The UTF-8 byte order mark; Build puts it before the header line, so every expected file below
// starts with it.
const QByteArray kBom("\xEF\xBB\xBF");

} // namespace

// Field wraps a value in double quotes only when it holds a comma, a double quote, a CR or an LF,
// and doubles each quote inside it. Empty text, Chinese text, leading or trailing blanks and
// semicolons pass unchanged. For example, say "hi" becomes "say ""hi""", and a lone quote becomes
// four quotes.
TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe)
{
    const struct {
        const char *text;
        const char *written;
    } cases[] = {
        {"23.5", "23.5"},
        {"", ""},
        {"短信已发送", "短信已发送"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line1\r\nline2", "\"line1\r\nline2\""},
        {"cr\ronly", "\"cr\ronly\""},
        {"lf\nonly", "\"lf\nonly\""},
        {" blanks kept ", " blanks kept "},
        {"semi;colon", "semi;colon"},
    };
    // The input text is printed with each failure, so the failing case can be told apart from the
    // others.
    for (const auto &c : cases)
        EXPECT_EQ(csv::Field(QString::fromUtf8(c.text)), QString::fromUtf8(c.written)) << c.text;
}

TEST(Csv, AFileIsUtf8WithBomAndCrLfLines)
{
    // Fields are joined by commas, and every row ends with CR LF, the last row too. A CR LF inside
    // a quoted field stays as it is. So the second row spans two physical lines, and only its
    // closing quote ends the field.
    EXPECT_EQ(csv::Build({"ID", "类别", "内容", "时间"},
                         {{"1", "3 短信发送", "发送到 13800000001, 13800000002", "2031-05-06 10:01:00"},
                          {"2", "1 通讯异常", "第一行\r\n第二行 \"引号\"", "2031-05-06 10:02:00"}}),
              kBom + QByteArray("ID,类别,内容,时间\r\n"
                                "1,3 短信发送,\"发送到 13800000001, 13800000002\",2031-05-06 10:01:00\r\n"
                                "2,1 通讯异常,\"第一行\r\n第二行 \"\"引号\"\"\",2031-05-06 10:02:00\r\n"));
    // With no rows, the file is only the BOM and the header line.
    EXPECT_EQ(csv::Build({"时间", "温度", "湿度"}, {}), kBom + QByteArray("时间,温度,湿度\r\n"));
}

// CurveLines drops each row's first column (the station) and writes the time to the second plus
// both readings with one decimal. Rounding is traced here: 60.44 gives 60.4, -3.25001 gives -3.3,
// and 99.96 carries to 100.0. The times come as a QDateTime, as text with a space and
// milliseconds, and as text with a T.
TEST(Csv, CurveLinesShowTimeAndOneDecimal)
{
    const QDateTime t(QDate(2031, 5, 6), QTime(10, 1, 0));
    const QList<QVariantList> rows{
        {7, 21.0, 45.0, t},
        {7, 22.3, 60.44, QStringLiteral("2031-05-06 10:02:00.000")},
        {7, -3.25001, 99.96, QStringLiteral("2031-05-06T10:03:00")},
    };
    EXPECT_EQ(csv::Build(csv::CurveHeader(), csv::CurveLines(rows)),
              kBom + QByteArray("时间,温度,湿度\r\n"
                                "2031-05-06 10:01:00,21.0,45.0\r\n"
                                "2031-05-06 10:02:00,22.3,60.4\r\n"
                                "2031-05-06 10:03:00,-3.3,100.0\r\n"));
}

TEST(Csv, TimesInTheFormsDriversReturn)
{
    const QDateTime expected(QDate(2031, 5, 6), QTime(10, 1, 2));
    // Each form must give the same time. The separator is either a space or a T, and the fraction
    // may have any number of digits or none.
    const QVariant forms[] = {
        QVariant(expected),
        QVariant(QStringLiteral("2031-05-06 10:01:02")),
        QVariant(QStringLiteral("2031-05-06T10:01:02")),
        QVariant(QStringLiteral("2031-05-06 10:01:02.000")),
        QVariant(QStringLiteral("2031-05-06 10:01:02.5")),
        QVariant(QStringLiteral("2031-05-06 10:01:02.123456")),
    };
    for (const QVariant &v : forms) {
        // Qt::ISODate text leaves out milliseconds, so this check holds whether HistoryTime keeps
        // the .5 or .123456 fraction or drops it. The text form, by contrast, must have no
        // fraction at all.
        EXPECT_EQ(HistoryTime(v).toString(Qt::ISODate), expected.toString(Qt::ISODate)) << v.toString().toStdString();
        EXPECT_EQ(HistoryTimeText(v), "2031-05-06 10:01:02") << v.toString().toStdString();
    }
    // Text that is not a time gives an invalid QDateTime. Both text functions then show the value
    // as it came.
    EXPECT_FALSE(HistoryTime(QStringLiteral("gestern")).isValid());
    EXPECT_EQ(HistoryTimeText(QStringLiteral("gestern")), "gestern");
    EXPECT_EQ(HistoryNumberText(QStringLiteral("n/a")), "n/a");
}

TEST(Csv, WritingReplacesTheFileOrSaysWhyNot)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    QString error;
    // The first content is longer than the second. If the second write did not truncate, the file
    // would read "new and longer content" rather than "new".
    ASSERT_TRUE(csv::WriteFile(path, "old and longer content", error));
    ASSERT_TRUE(csv::WriteFile(path, "new", error)) << error.toStdString();
    EXPECT_EQ(readFile(path), "new");

    // A path inside a folder that does not exist fails, and error is filled with a reason.
    EXPECT_FALSE(csv::WriteFile(dir.filePath("no such folder/out.csv"), "x", error));
    EXPECT_FALSE(error.isEmpty());
}
