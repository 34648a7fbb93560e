#pragma once
// The splash window: opens the program and serves as its about box. In start-up mode its 100 ms
// timer shows the main window at the third tick and closes the splash at the tenth; as an about box
// it stays until clicked.

#include "core/program_context.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>

class frmSplash : public QWidget {
    Q_OBJECT
public:
    // showMain is called once, at the third tick (or at a click before it) in start-up mode.
    frmSplash(ProgramContext &ctx, std::function<void()> showMain, QWidget *parent = nullptr);

    // The about box: raises the one that is open (kept in open) or opens a new one.
    static frmSplash *ShowAbout(ProgramContext &ctx, QPointer<frmSplash> &open);

    static QString WebAddress() { return QStringLiteral("http://www.norvane.example/"); }
    int TickCount() const { return m_count; }
    rt::Timer *Timer1() const { return m_timer; }

protected:
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onTick();
    void finishStartup();

    ProgramContext &m_ctx;
    std::function<void()> m_showMain;
    rt::Timer *m_timer;
    QLabel *m_title;
    QLabel *m_url;
    int m_count = 0;
};
