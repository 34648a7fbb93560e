#pragma once
// frmDebug, "数据监视": a log of the bus traffic of the device object (requests, replies,
// time-outs), of the auto-detection and of status lines written with DebugLog. It holds at most
// 500 entries before it clears itself (501 after the first clearing).

#include "monitoring/app_context.h"

#include <QPlainTextEdit>
#include <QWidget>

class cAutoComm;

class frmDebug : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxEntries = 500;

    frmDebug(AppContext &ctx, QWidget *parent = nullptr);

    void AddLog(const QString &sLog);
    QString Text() const { return m_text->toPlainText(); }
    int EntryCount() const { return m_count; }

private:
    QPlainTextEdit *m_text;
    int m_count = 0;
};
