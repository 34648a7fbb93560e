#pragma once
// Small window utilities: top-most and translucent windows, opening a document or address with
// the desktop, and a hook that hands every event of a window to a handler.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QDialog;
class QPushButton;

// The rule for every dialog: Enter means "确定" (ok) and nothing else. No button of the dialog is
// auto-default (Qt would otherwise make the first one the default, so that Enter in a text box
// starts whatever that button does); ok, when given, is the default.
void UseOkAsDefault(QDialog *dialog, QPushButton *ok);

// Places the window in the top-most band (or takes it out), sets its opacity (clamped to 0…255 and
// written back) and makes it transparent for the mouse when clickThrough is set.
void SetWindowTopAlpha(QWidget *window, bool topmost, int &opacity, bool clickThrough);

// Opens a document or web address with its default program; directory resolves a relative target.
// The show mode is accepted for compatibility; the desktop decides how the program shows itself.
void ShellOpen(const QString &target, const QString &directory, int showMode);

// Hands each event of a window to a handler, which sets Result and returns true when it took the
// event itself; otherwise the event goes on to the window as if there were no hook.
class iSubclass : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<bool(QObject *cHwnd, QEvent *Message, long &Result)>;

    explicit iSubclass(QObject *parent = nullptr) : QObject(parent) {}
    ~iSubclass() override { SetMsgUnHook(); }

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void SetMsgHook(QWidget *cHwnd);
    void SetMsgUnHook();
    // What the window would have done without the hook: it gets the event.
    static bool CallDefaultWindowProc(QObject *, QEvent *) { return false; }

    long LastResult() const { return m_lastResult; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    Handler m_handler;
    long m_lastResult = 0;
};
