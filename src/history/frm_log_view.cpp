/*
 * Shows one log text, read-only, in a resizable dialog with 复制 and 关闭 buttons. SetText stores the
 * text as given and displays a copy with every line break turned into \n. Copy puts the stored
 * text on the clipboard and reports it through the context's message callback; 关闭 accepts the
 * dialog. resizeEvent places all three widgets by hand on every size change.
 */
#include "history/frm_log_view.h"

#include "widgets/window_utils.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace {
// This is integer division by 15, so twips(75) is 5 px and twips(60) is 4 px.
constexpr int twips(int t) { return t / 15; }
} // namespace

frmLogView::frmLogView(ProgramContext &ctx, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      m_ctx(ctx), m_edit(new QPlainTextEdit(this)), m_copy(new QPushButton(QStringLiteral("复制"), this)),
      m_close(new QPushButton(QStringLiteral("关闭"), this))
{
    setObjectName(QStringLiteral("frmLogView"));
    setWindowTitle(QStringLiteral("查看日志"));
    m_edit->setObjectName(QStringLiteral("Text1"));
    m_edit->setReadOnly(true);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_copy->setObjectName(QStringLiteral("Command1"));
    m_close->setObjectName(QStringLiteral("Command2"));
    UseOkAsDefault(this, nullptr); // no "确定" here: Enter does nothing
    connect(m_copy, &QPushButton::clicked, this, &frmLogView::Copy);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumSize(240, 140);
    // The starting size is 6600 × 4800 twips, which is 440 × 320 px.
    resize(6600 / 15, 4800 / 15);
}

void frmLogView::SetText(const QString &text)
{
    m_text = text;
    QString shown = text;
    // CRLF has to go first; replacing lone CRs first would turn each CRLF into two line breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    m_edit->setPlainText(shown);
}

void frmLogView::Copy()
{
    QGuiApplication::clipboard()->setText(m_text);
    if (m_ctx.message)
        m_ctx.message(QStringLiteral("复制日志"), QStringLiteral("日志内容已复制到剪贴板!"),
                      ProgramContext::MessageIcon::Information);
}

void frmLogView::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Text1 fills the window but for a margin and the line of buttons below it, which end 75 twips
    // left of its right edge, 75 twips apart.
    const int margin = twips(60);
    // Example: at 440 × 320 with buttons no bigger than 81 × 25, Text1 is 432 × 279 and the
    // buttons' top is 287. 关闭 then starts at x 350 and 复制 at 264.
    const QSize button = m_close->sizeHint().expandedTo(QSize(twips(1215), twips(375)));
    const int textW = std::max(0, width() - twips(120));
    const int textH = std::max(0, height() - button.height() - twips(240));
    m_edit->setGeometry(margin, margin, textW, textH);
    const int buttonTop = margin + textH + twips(60);
    const int closeLeft = margin + textW - twips(75) - button.width();
    m_close->setGeometry(closeLeft, buttonTop, button.width(), button.height());
    m_copy->setGeometry(closeLeft - twips(75) - button.width(), buttonTop, button.width(), button.height());
}
