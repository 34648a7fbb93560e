/*
 * Lists the TB_Event rows found between two times, of one type or of all, in a four-column tree;
 * it can write that list to CSV or show one row in full. Search numbers each query and hands it to
 * DbClient. finish drops any answer whose number is older, and refills the list only when rows
 * came back. A click remembers an item and a double-click passes that item's ViewText to showLog.
 * Export reads the list's texts, not the query rows, so the file matches what is on screen.
 */
#include "history/frm_log_mgr.h"

#include "history/csv_export.h"
#include "history/search_row.h"
#include "history/frm_log_view.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>

#include <algorithm>

namespace {


// The names of the event types 1…4, in the order of the type list after "所有类别".
const QStringList &typeNames()
{
    // A name's position in the type list is also its type number. 所有类别 sits at 0, so 通讯异常 is 1 and
    // 配置变更 is 4; Search binds that number and TypeText decodes it.
    static const QStringList names{QStringLiteral("通讯异常"), QStringLiteral("数据异常"), QStringLiteral("短信发送"),
                                   QStringLiteral("配置变更")};
    return names;
}

// This is integer division by 15, so remainders are dropped: twips(60) is 4 px and twips(765) is
// 51 px.
constexpr int twips(int t) { return t / 15; }

} // namespace

frmLogMgr::frmLogMgr(ProgramContext &ctx, DbClient *db, QWidget *parent)
    : QWidget(parent, Qt::Window), m_ctx(ctx), m_db(db), m_controls(new QWidget(this)), m_type(new QComboBox(m_controls)),
      m_from(nullptr), m_to(nullptr), m_search(new QPushButton(QStringLiteral("查询"), m_controls)),
      m_export(new QPushButton(QStringLiteral("导出"), m_controls)),
      m_busyLabel(new QLabel(QStringLiteral("查询中…"), m_controls)), m_dbState(new QLabel(this)),
      m_list(new QTreeWidget(this))
{
    setObjectName(QStringLiteral("frmLogMgr"));
    setWindowTitle(QStringLiteral("日志管理器"));

    m_type->setObjectName(QStringLiteral("cbLogType"));
    m_type->addItem(QStringLiteral("所有类别"));
    m_type->addItems(typeNames());
    m_type->setCurrentIndex(0);
    const SearchRow row = BuildSearchRow(m_controls, QStringLiteral("日志类别"), m_type, ctx.runtime.currentDateTime(), m_search,
                                         m_export, m_busyLabel, m_dbState);
    m_from = row.from;
    m_to = row.to;

    m_list->setObjectName(QStringLiteral("lvLog"));
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setUniformRowHeights(true);
    m_list->setHeaderLabels({QStringLiteral("ID"), QStringLiteral("类别"), QStringLiteral("内容"), QStringLiteral("时间")});
    m_list->header()->setStretchLastSection(false);

    // The default viewer is a modal dialog held on the stack. exec returns only when it closes,
    // and the dialog is destroyed at the end of the lambda.
    showLog = [this](const QString &text) {
        frmLogView view(m_ctx, this);
        view.SetText(text);
        view.exec();
    };
    chooseFile = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("导出"), QDir::home().filePath(QStringLiteral("日志.csv")),
                                            QStringLiteral("CSV 文件 (*.csv)"));
    };

    connect(m_search, &QPushButton::clicked, this, &frmLogMgr::Search);
    connect(m_export, &QPushButton::clicked, this, &frmLogMgr::Export);
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { ItemClicked(item); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { ItemDoubleClicked(); });
    if (db)
        connect(db, &DbClient::ConnectionChanged, this, [this] { updateDbState(); });

    setMinimumSize(m_controls->minimumSizeHint().width() + 16, 300);
    resize(std::max(900, minimumWidth()), 520);
    updateDbState();
    layoutWindow();
}

QString frmLogMgr::Statement(int typeIndex)
{
    // Index 0 gives two placeholders (from, to). Any other index adds a third, bound to the index
    // itself after the two times.
    return QStringLiteral("SELECT mainKey, EventType, EventDescription, EventTime FROM TB_Event "
                          "WHERE (EventTime >= ?) AND (EventTime <= ?)") +
           (typeIndex != 0 ? QStringLiteral(" AND (EventType = ?)") : QString()) + QStringLiteral(" ORDER BY EventTime");
}

QString frmLogMgr::TypeText(const QVariant &type)
{
    bool ok = false;
    const int t = type.toInt(&ok);
    // Only 1…4 get a name, so 3 gives "3 短信发送". 0, 7 or text that is no number comes back through
    // toString, e.g. "7".
    if (ok && t >= 1 && t <= typeNames().size())
        return QString::number(t) + u' ' + typeNames().at(t - 1);
    return type.toString();
}

QString frmLogMgr::ViewText(const QTreeWidgetItem *item)
{
    // Every line ends in CRLF, the last one too. frmLogView displays it with plain line breaks but
    // copies it exactly as built here.
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("日志ID = ") + item->text(0) + crlf + QStringLiteral("日志类型 = ") + item->text(1) + crlf +
           QStringLiteral("日志内容 = ") + item->text(2) + crlf + QStringLiteral("日志时间 = ") + item->text(3) + crlf;
}

void frmLogMgr::Search()
{
    updateDbState();
    // The number is raised before the connection check. An answer still pending from an earlier
    // search is then dropped even when this search asks nothing.
    const int generation = ++m_generation;
    if (!m_db || !m_db->IsConnected()) {
        setBusy(false); // no rows, quietly: the window says that there is no connection
        return;
    }
    const int typeIndex = m_type->currentIndex();
    QVariantList params{m_from->dateTime(), m_to->dateTime()};
    if (typeIndex != 0)
        params << typeIndex;
    setBusy(true);
    m_db->Query(this, Statement(typeIndex), params,
                [this, generation](bool ok, const DbClient::Rows &rows, const QString &error) {
                    finish(generation, ok, rows, error);
                });
}

void frmLogMgr::finish(int generation, bool ok, const DbClient::Rows &rows, const QString &error)
{
    if (generation != m_generation)
        return; // a later search took its place
    setBusy(false);
    // A failure is only logged; what follows depends on rows alone. An empty failed answer
    // therefore ends in the same 没有数据! message as an empty search, and the list is left untouched.
    if (!ok)
        m_ctx.DebugLog(QStringLiteral("日志查询失败：") + error);
    if (rows.isEmpty()) {
        if (m_ctx.message)
            m_ctx.message(QStringLiteral("查询完成"), QStringLiteral("没有数据!"), ProgramContext::MessageIcon::Information);
        return;
    }
    // This is reset before clear, which deletes the items, so a later double-click can't reach a
    // deleted item.
    m_clicked = nullptr;
    m_list->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.size());
    for (const QVariantList &r : rows)
        items << new QTreeWidgetItem(QStringList{r.value(0).toString(), TypeText(r.value(1)), r.value(2).toString(),
                                                 HistoryTimeText(r.value(3))});
    m_list->addTopLevelItems(items);
}

void frmLogMgr::ItemClicked(QTreeWidgetItem *item)
{
    // Only a top-level item of this list is kept; null or any other item clears the choice.
    m_clicked = item && m_list->indexOfTopLevelItem(item) >= 0 ? item : nullptr;
}

void frmLogMgr::ItemDoubleClicked()
{
    // It shows the item of the last click, not one named by the double-click signal. Nothing
    // happens until a click has set it.
    if (m_clicked && showLog)
        showLog(ViewText(m_clicked));
}

void frmLogMgr::Export()
{
    const int n = m_list->topLevelItemCount();
    if (n == 0) {
        if (m_ctx.message)
            m_ctx.message(QStringLiteral("导出"), QStringLiteral("没有数据!"), ProgramContext::MessageIcon::Information);
        return;
    }
    // The texts are collected before chooseFile runs, so the file holds the list as it stood when
    // 导出 was pressed.
    QList<QStringList> lines;
    lines.reserve(n);
    for (int i = 0; i < n; ++i) {
        const QTreeWidgetItem *item = m_list->topLevelItem(i);
        lines << QStringList{item->text(0), item->text(1), item->text(2), item->text(3)};
    }
    const QString path = chooseFile ? chooseFile() : QString();
    if (path.isEmpty())
        return;
    csv::ExportFile(path, {QStringLiteral("ID"), QStringLiteral("类别"), QStringLiteral("内容"), QStringLiteral("时间")}, lines,
                    QStringLiteral("日志"), m_ctx.reporter());
}

void frmLogMgr::setBusy(bool busy)
{
    m_busy = busy;
    ShowBusy(busy, m_busyLabel, m_search, m_export);
}

void frmLogMgr::updateDbState()
{
    // Relayout runs only when UpdateDbStateLine returns true, since the database line's height
    // moves the list's top.
    if (UpdateDbStateLine(m_dbState, m_db, m_dbStateText))
        layoutWindow();
}

void frmLogMgr::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutWindow();
}

void frmLogMgr::layoutWindow()
{
    // The list takes the window's width but for 120 twips and its height below the controls.
    const int margin = twips(60);
    // margin is 4 px, so inner is the width less 8 px; the controls and the database line use
    // their own 8 px margins.
    const int inner = std::max(0, width() - 2 * margin);
    int top = 8;
    const int rowHeight = m_controls->sizeHint().height();
    m_controls->setGeometry(8, top, std::max(0, width() - 16), rowHeight);
    top += rowHeight + 6;
    if (!m_dbStateText.isEmpty()) {
        const int h = m_dbState->fontMetrics().height() + 2;
        m_dbState->setText(m_dbState->fontMetrics().elidedText(m_dbStateText, Qt::ElideRight, width() - 16));
        m_dbState->setGeometry(8, top, std::max(0, width() - 16), h);
        top += h + 4;
    }
    m_list->setGeometry(margin, top, inner, std::max(0, height() - top - margin));

    // Columns: ID 765, 类别 900 and 时间 2250 twips (wider when the font needs it), 内容 the rest but
    // for 360 twips.
    const QFontMetrics fm = m_list->fontMetrics();
    const int pad = 2 * fm.averageCharWidth() + 6;
    const int idW = std::max(twips(765), fm.horizontalAdvance(QStringLiteral("000000")) + pad);
    const int typeW = std::max(twips(900), fm.horizontalAdvance(QStringLiteral("0 短信发送")) + pad);
    const int timeW = std::max(twips(2250), fm.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + pad);
    // Example: a 900 px window with column minima of 51, 60 and 150 px and a frame width of 1
    // leaves 892 − 2 − 261 − 24 = 605 px for 内容. A narrow window still keeps room for the header
    // 内容.
    const int textW = std::max(fm.horizontalAdvance(QStringLiteral("内容")) + pad,
                               inner - 2 * m_list->frameWidth() - idW - typeW - timeW - twips(360));
    m_list->setColumnWidth(0, idW);
    m_list->setColumnWidth(1, typeW);
    m_list->setColumnWidth(2, textW);
    m_list->setColumnWidth(3, timeW);
}
