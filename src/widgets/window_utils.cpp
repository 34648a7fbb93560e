/*
 * Qt helpers for window flags and opacity, desktop opening, event hooks and dialog default
 * buttons.
 */
#include "widgets/window_utils.h"

#include <QDialog>
#include <QPushButton>

#include <QDesktopServices>
#include <QUrl>

void SetWindowTopAlpha(QWidget *window, bool topmost, int &opacity, bool clickThrough)
{
    // Clamped before the null check, so the caller's value is corrected even without a window.
    opacity = qBound(0, opacity, 255);
    if (!window)
        return;
    const bool visible = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    window->setWindowFlag(Qt::WindowTransparentForInput, clickThrough);
    window->setWindowOpacity(opacity / 255.0);
    if (visible)
        window->show(); // changing window flags hides a window
}

void ShellOpen(const QString &target, const QString &directory, int)
{
    // A relative target is resolved against directory as a local file; the show mode is ignored.
    QDesktopServices::openUrl(QUrl::fromUserInput(target, directory, QUrl::AssumeLocalFile));
}

void iSubclass::SetMsgHook(QWidget *cHwnd)
{
    // Unhooking first keeps a hook on one window at a time.
    SetMsgUnHook();
    m_window = cHwnd;
    if (m_window)
        m_window->installEventFilter(this);
}

void iSubclass::SetMsgUnHook()
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = nullptr;
}

bool iSubclass::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || !m_handler)
        return false;
    long result = 0;
    const bool taken = m_handler(watched, event, result);
    // The result is kept even when the handler lets the event through.
    m_lastResult = result;
    return taken;
}

void UseOkAsDefault(QDialog *dialog, QPushButton *ok)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    if (ok)
        ok->setDefault(true);
}
