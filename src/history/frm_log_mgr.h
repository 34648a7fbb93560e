#pragma once
// frmLogMgr, "日志管理器": the events of TB_Event between two times, of one type or of all, as a
// list; a double-click shows an event in full (frmLogView). Queries run on the database thread; the
// window shows "查询中…" meanwhile and never waits.

#include "core/program_context.h"
#include "history/db_client.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include <functional>

class frmLogMgr : public QWidget {
    Q_OBJECT
public:
    frmLogMgr(ProgramContext &ctx, DbClient *db, QWidget *parent = nullptr);

    // The statement for a position of the type list (0: all types, without the type condition).
    static QString Statement(int typeIndex);
    // "3 短信发送"; a type without a name as its number.
    static QString TypeText(const QVariant &type);
    // The text frmLogView shows for a row of the list.
    static QString ViewText(const QTreeWidgetItem *item);

    // "查询": the list is replaced by the events found; none found leaves it as it was.
    void Search();
    bool Busy() const { return m_busy; }
    // "导出": the list to a CSV file that chooseFile names (empty: cancelled).
    void Export();
    std::function<QString()> chooseFile;
    // Shows an event in full; by default a modal frmLogView.
    std::function<void(const QString &text)> showLog;

    // What a click and a double-click on the list do.
    void ItemClicked(QTreeWidgetItem *item);
    void ItemDoubleClicked();

    QTreeWidget *List() const { return m_list; }
    QString DbStateText() const { return m_dbStateText; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void finish(int generation, bool ok, const DbClient::Rows &rows, const QString &error);
    void layoutWindow();
    void updateDbState();
    void setBusy(bool busy);

    ProgramContext &m_ctx;
    QPointer<DbClient> m_db;
    QWidget *m_controls;
    QComboBox *m_type;
    QDateTimeEdit *m_from;
    QDateTimeEdit *m_to;
    QPushButton *m_search;
    QPushButton *m_export;
    QLabel *m_busyLabel;
    QLabel *m_dbState;
    QTreeWidget *m_list;
    QString m_dbStateText;
    QTreeWidgetItem *m_clicked = nullptr; // the item last clicked; forgotten when the list is refilled
    int m_generation = 0;
    bool m_busy = false;
};
