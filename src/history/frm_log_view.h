#pragma once
// frmLogView, "查看日志": one event of the log in full, to read and to copy.

#include "core/program_context.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>

class frmLogView : public QDialog {
    Q_OBJECT
public:
    explicit frmLogView(ProgramContext &ctx, QWidget *parent = nullptr);

    // The text as given (lines ended by CR LF); shown with a line break for each CR LF, CR or LF.
    void SetText(const QString &text);
    QString Text() const { return m_text; }
    // "复制": the whole text to the clipboard, then a message.
    void Copy();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    ProgramContext &m_ctx;
    QString m_text;
    QPlainTextEdit *m_edit;
    QPushButton *m_copy;
    QPushButton *m_close;
};
