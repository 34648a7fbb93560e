// The log manager and the log viewer on the offscreen platform with an SQLite file.

#include "history/frm_log_mgr.h"
#include "history/frm_log_view.h"

#include "history_fixture.h"
#include "support/test_bytes.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>

namespace {

// Clicks the centre of the row's rectangle in the viewport; with twice it follows up with a double
// click, which is what reaches showLog.
void clickRow(QTreeWidget *list, int row, bool twice)
{
    const QPoint at = list->visualItemRect(list->topLevelItem(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    if (twice)
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

// Neither outside the window nor over one another.
void expectApart(QWidget *window, const QList<QWidget *> &widgets)
{
    // Each widget's rectangle, mapped into window coordinates, must lie inside the window, and
    // each pair is compared once because k starts after i.
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        const QRect a(widgets[i]->mapTo(window, QPoint(0, 0)), widgets[i]->size());
        EXPECT_TRUE(window->rect().contains(a)) << widgets[i]->objectName().toStdString();
        for (qsizetype k = i + 1; k < widgets.size(); ++k) {
            const QRect b(widgets[k]->mapTo(window, QPoint(0, 0)), widgets[k]->size());
            EXPECT_FALSE(a.intersects(b)) << widgets[i]->objectName().toStdString() << " / "
                                          << widgets[k]->objectName().toStdString();
        }
    }
}

} // namespace

TEST(frmLogMgr, ADoubleClickShowsTheClickedEventOfTheCurrentList)
{
    HistoryFixture f;
    HISTORY_READY(f);
    ASSERT_TRUE(f.insertFixture()) << f.error.toStdString();
    frmLogMgr w(*f.ctx, &f.client);
    QStringList shown;
    // showLog is replaced, so the text that would open the viewer is captured instead of shown.
    w.showLog = [&](const QString &text) { shown << text; };
    w.show();
    w.Search();
    f.settle();
    QTreeWidget *list = child<QTreeWidget>(&w, "lvLog");
    // The window opens on the day before at(10), so the type-4 event from two days earlier is left
    // out and three rows remain.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->headerItem()->text(0), "ID");
    EXPECT_EQ(list->headerItem()->text(1), "类别");
    EXPECT_EQ(list->headerItem()->text(2), "内容");
    EXPECT_EQ(list->headerItem()->text(3), "时间");

    // Row 0 is the earliest event, the 10:01 SMS; the test expects id 2 for it, the second event
    // in insertFixture's list.
    clickRow(list, 0, true);
    EXPECT_EQ(shown, QStringList{"日志ID = 2\r\n"
                                 "日志类型 = 3 短信发送\r\n"
                                 "日志内容 = 短信已发送：13800000001\r\n站 7 温度 23.5\r\n"
                                 "日志时间 = 2031-05-06 10:01:00\r\n"});
    shown.clear();
    clickRow(list, 2, true);
    EXPECT_EQ(shown, QStringList{"日志ID = 3\r\n"
                                 "日志类型 = 3 短信发送\r\n"
                                 "日志内容 = 短信已发送：13800000002, \"值班\"\r\n"
                                 "日志时间 = 2031-05-06 10:05:00\r\n"});

    // A search without rows keeps the list and what was clicked in it.
    shown.clear();
    // Type 2 finds nothing, so the list and the row clicked last (row 2) stay, and
    // ItemDoubleClicked shows that row again.
    child<QComboBox>(&w, "cbLogType")->setCurrentIndex(2);
    w.Search();
    f.settle();
    w.ItemDoubleClicked();
    EXPECT_EQ(shown.size(), 1);

    // A new list forgets the item clicked in the old one.
    shown.clear();
    // Type 1 finds one row and a new list replaces the old one; the remembered item is dropped, so
    // ItemDoubleClicked shows nothing until a row is clicked again.
    child<QComboBox>(&w, "cbLogType")->setCurrentIndex(1);
    w.Search();
    f.settle();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    w.ItemDoubleClicked();
    EXPECT_TRUE(shown.isEmpty());
    clickRow(list, 0, true);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("日志ID = 1\r\n日志类型 = 1 通讯异常\r\n")) << shown[0].toStdString();
}

TEST(frmLogMgr, ExportWritesTheList)
{
    HistoryFixture f;
    HISTORY_READY(f);
    ASSERT_TRUE(f.insertFixture()) << f.error.toStdString();
    frmLogMgr w(*f.ctx, &f.client);
    const QString target = f.dir.filePath("日志.csv");
    // chooseFile is replaced with a fixed path in the temporary folder, so no dialog opens.
    w.chooseFile = [&] { return target; };
    // Before any search the list is empty: Export only shows the message and creates no file.
    w.Export();
    EXPECT_EQ(f.messages, QStringList{"导出: 没有数据!"});
    EXPECT_FALSE(QFile::exists(target));

    w.Search();
    f.settle();
    child<QPushButton>(&w, "cmdExport")->click();
    // The file starts with the UTF-8 byte order mark, ends every line with CRLF and keeps the ids;
    // a field holding a line break, a comma or a quote is quoted, with inner quotes doubled.
    EXPECT_EQ(readFile(target), QByteArray("\xEF\xBB\xBF"
                                           "ID,类别,内容,时间\r\n"
                                           "2,3 短信发送,\"短信已发送：13800000001\r\n站 7 温度 23.5\",2031-05-06 10:01:00\r\n"
                                           "1,1 通讯异常,通讯异常：站 5 没有回应,2031-05-06 10:02:00\r\n"
                                           "3,3 短信发送,\"短信已发送：13800000002, \"\"值班\"\"\",2031-05-06 10:05:00\r\n"));
}

TEST(frmLogMgr, WithoutAConnectionTheWindowSaysSoAndSearchesQuietly)
{
    HistoryFixture f;
    HISTORY_READY(f);
    // With no client the window shows why in lblDbState, and a click on search neither goes busy,
    // nor shows a message, nor fills the list.
    frmLogMgr w(*f.ctx, nullptr);
    w.show();
    EXPECT_EQ(w.DbStateText(), "数据库未连接：没有设置数据库");
    EXPECT_TRUE(child<QLabel>(&w, "lblDbState")->isVisible());
    child<QPushButton>(&w, "cmdSearch")->click();
    EXPECT_FALSE(w.Busy());
    EXPECT_TRUE(f.messages.isEmpty());
    EXPECT_EQ(w.List()->topLevelItemCount(), 0);
}

TEST(frmLogMgr, ResizedNothingIsCutOffOrCovered)
{
    HistoryFixture f;
    HISTORY_READY(f);
    ASSERT_TRUE(f.insertFixture()) << f.error.toStdString();
    frmLogMgr w(*f.ctx, &f.client);
    w.show();
    w.Search();
    f.settle();
    QTreeWidget *list = w.List();
    QList<QWidget *> parts{list};
    for (const char *name : {"cbLogType", "DTP1", "DTP2", "cmdSearch", "cmdExport"})
        parts << child<QWidget>(&w, name);
    // The minimum size is among the sizes, so the layout must hold at the smallest the window
    // allows.
    for (const QSize size : {QSize(900, 520), QSize(1200, 800), w.minimumSize()}) {
        SCOPED_TRACE(size.width());
        w.resize(size);
        expectApart(&w, parts);
        EXPECT_EQ(list->width(), w.width() - 8); // 120 twips
        // Every column shows its widest text; the four fit the list.
        const QFontMetrics fm = list->fontMetrics();
        // The type and time columns must be wider than the widest type text and a full timestamp,
        // and the header may not be wider than the viewport, so all four columns fit without
        // scrolling.
        EXPECT_GT(list->columnWidth(1), fm.horizontalAdvance("4 配置变更"));
        EXPECT_GT(list->columnWidth(3), fm.horizontalAdvance("2031-05-06 10:01:00"));
        EXPECT_LE(list->header()->length(), list->viewport()->width());
    }
}

TEST(frmLogView, ShowsCopiesAndKeepsItsButtonsInView)
{
    HistoryFixture f;
    // The viewer needs no database rows, so this test does without HISTORY_READY.
    frmLogView v(*f.ctx);
    const QString text = "日志ID = 2\r\n日志类型 = 3 短信发送\r\n日志内容 = 第一行\r\n第二行\n第三行\r\n日志时间 = 2031-05-06 10:01:00\r\n";
    v.SetText(text);
    v.show();
    EXPECT_EQ(v.windowTitle(), "查看日志");
    auto *box = child<QPlainTextEdit>(&v, "Text1");
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->document()->blockCount(), 7); // six lines and the empty one after the last break
    // Blocks 3 and 4 show that a lone \n breaks a line as \r\n does, and that \r\n leaves no stray
    // \r in the text.
    EXPECT_EQ(box->document()->findBlockByNumber(3).text(), "第二行");
    EXPECT_EQ(box->document()->findBlockByNumber(4).text(), "第三行");

    // The clipboard is set first, so finding the text there afterwards proves that Command1 put it
    // there, CRLFs and all.
    QGuiApplication::clipboard()->setText("before");
    child<QPushButton>(&v, "Command1")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    EXPECT_EQ(f.messages, QStringList{"复制日志: 日志内容已复制到剪贴板!"});

    auto *copy = child<QWidget>(&v, "Command1");
    auto *close = child<QWidget>(&v, "Command2");
    for (const QSize size : {QSize(440, 320), QSize(800, 600), v.minimumSize()}) {
        SCOPED_TRACE(size.width());
        v.resize(size);
        expectApart(&v, {box, copy, close});
        // The close button's right edge sits 5 px inside the box's, the copy button ends 5 px
        // before close (right() is x + width − 1), and both sit 4 px below the box.
        EXPECT_EQ(close->geometry().right(), box->geometry().right() - 5);
        EXPECT_EQ(copy->geometry().right(), close->x() - 5 - 1);
        EXPECT_EQ(close->y(), box->geometry().bottom() + 1 + 4);
    }
    // Command2 hides the viewer.
    child<QPushButton>(&v, "Command2")->click();
    EXPECT_FALSE(v.isVisible());
}
