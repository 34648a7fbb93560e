/*
 * Logs the device object's bus traffic and the auto-detection's progress into a read-only text
 * box. The constructor connects each signal to a lambda that formats its bytes with GetHEXString
 * and hands the line to AddLog. AddLog appends the line, keeps the view scrolled to the end and
 * clears the box once the entry count passes the limit.
 */
#include "config_ui/frm_debug.h"

#include "protocol/auto_comm.h"
#include "protocol/frames.h"

#include <QScrollBar>
#include <QVBoxLayout>

frmDebug::frmDebug(AppContext &ctx, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      m_text(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("frmDebug"));
    setWindowTitle(QStringLiteral("数据监视"));
    // Twips to pixels at 15 per pixel: 9840/15 = 656 by 4095/15 = 273.
    setFixedSize(9840 / 15, 4095 / 15);
    m_text->setObjectName(QStringLiteral("Text1"));
    m_text->setReadOnly(true);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);

    const QString crlf = QStringLiteral("\r\n");
    // A sent line carries an extra CR LF on top of the one AddLog adds, so a blank line follows
    // each request; a reply has none and stays directly under it.
    connect(&ctx.device, &cDevice_MERO13::SendDataEvent, this,
            [this, crlf](const QByteArray &b) { AddLog(QStringLiteral("发送: ") + GetHEXString(b) + crlf); });
    connect(&ctx.device, &cDevice_MERO13::DataCome, this,
            [this](const QByteArray &b, int32_t) { AddLog(QStringLiteral("接收: ") + GetHEXString(b)); });
    connect(&ctx.device, &cDevice_MERO13::RecvTimeout, this,
            [this, crlf] { AddLog(QStringLiteral("    超时.") + crlf); });
    // Detection progress is wired only if ctx.autoComm is set when this window is built.
    if (cAutoComm *ac = ctx.autoComm) {
        connect(ac, &cAutoComm::StartDetect, this, [this](int32_t port, int32_t rate) {
            AddLog(QStringLiteral("开始检测->COM%1, %2......").arg(port).arg(rate));
        });
        connect(ac, &cAutoComm::RecvData, this,
                [this](const QByteArray &b, bool &) { AddLog(QStringLiteral("    收到回应->") + GetHEXString(b)); });
        connect(ac, &cAutoComm::EndDetect, this, [this](int32_t port, int32_t rate, bool ok) {
            AddLog(QStringLiteral("        检测%1->COM%2, %3").arg(ok ? QStringLiteral("通过") : QStringLiteral("超时")).arg(port).arg(rate));
        });
        connect(ac, &cAutoComm::AllOK, this, [this] { AddLog(QStringLiteral("检测结束.")); });
    }
}

void frmDebug::AddLog(const QString &sLog)
{
    // The count rises before the check, so the 501st entry clears the box and is then written with
    // the count at 0.
    if (++m_count > kMaxEntries) {
        m_text->clear();
        m_count = 0;
    }
    // The box holds the text as written, entries ended by CR LF; shown, each CR LF is a line break.
    m_text->moveCursor(QTextCursor::End);
    m_text->insertPlainText(QString(sLog + QStringLiteral("\r\n")).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    m_text->moveCursor(QTextCursor::End);
    m_text->verticalScrollBar()->setValue(m_text->verticalScrollBar()->maximum());
}
