#include "app/frm_splash.h"

#include "widgets/window_utils.h"

#include <QGroupBox>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <optional>

frmSplash::frmSplash(ProgramContext &ctx, std::function<void()> showMain, QWidget *parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool), m_ctx(ctx), m_showMain(std::move(showMain)),
      m_timer(ctx.runtime.createTimer(this))
{
    setObjectName(QStringLiteral("frmSplash"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(7500 / 15, 5520 / 15);

    auto *frame = new QGroupBox(QStringLiteral("版权信息"), this);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setGeometry(20, height() - 110, width() - 40, 95);
    m_title = new QLabel(m_ctx.title, frame);
    m_title->setObjectName(QStringLiteral("Label1"));
    m_url = new QLabel(WebAddress(), frame);
    m_url->setObjectName(QStringLiteral("labURL"));
    m_url->setCursor(Qt::PointingHandCursor);
    m_url->setMouseTracking(true);
    m_url->installEventFilter(this);
    frame->setMouseTracking(true);
    frame->installEventFilter(this);
    // A light frame, so that the black title and the blue link read well over the picture.
    frame->setAutoFillBackground(true);
    QPalette fp = frame->palette();
    fp.setColor(QPalette::Window, QColor(245, 248, 252));
    fp.setColor(QPalette::WindowText, Qt::black);
    frame->setPalette(fp);
    auto *layout = new QVBoxLayout(frame);
    layout->addWidget(m_title);
    // Only the link's own text takes the hand cursor and the click.
    layout->addWidget(m_url, 0, Qt::AlignLeft);

    int opacity = 255;
    SetWindowTopAlpha(this, true, opacity, false);

    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(100);
    connect(m_timer, &rt::Timer::tick, this, &frmSplash::onTick);
}

void frmSplash::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
    if (m_ctx.startupFlag)
        m_timer->start();
}

void frmSplash::finishStartup()
{
    if (!m_ctx.startupFlag)
        return;
    m_ctx.startupFlag = false;
    if (m_showMain)
        m_showMain();
}

void frmSplash::onTick()
{
    ++m_count;
    if (m_count == 3)
        finishStartup();
    // The lite edition's splash stays three seconds.
    if (m_count >= (m_ctx.lite() ? 30 : 10)) {
        m_timer->stop();
        m_count = 0;
        close();
    }
}

void frmSplash::mousePressEvent(QMouseEvent *)
{
    m_timer->stop();
    // A click before the main window appeared still opens it, so the program never ends up
    // without a window.
    finishStartup();
    close();
}

bool frmSplash::eventFilter(QObject *watched, QEvent *event)
{
    // A move over the link reaches the frame too (the label passes it on to its parent), so the
    // colour follows where the mouse is, not which of the two saw the event.
    const auto *widget = qobject_cast<QWidget *>(watched);
    std::optional<QPointF> at;
    if (event->type() == QEvent::MouseMove)
        at = static_cast<QMouseEvent *>(event)->position();
    else if (event->type() == QEvent::Enter)
        at = static_cast<QEnterEvent *>(event)->position();
    if (widget && at) {
        QPalette p = m_url->palette();
        const bool overUrl = m_url->rect().contains(m_url->mapFrom(widget, at->toPoint()));
        p.setColor(QPalette::WindowText, overUrl ? Qt::blue : Qt::black);
        m_url->setPalette(p);
    }
    if (watched == m_url && event->type() == QEvent::MouseButtonPress) {
        ShellOpen(m_url->text(), QString(), 4);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmSplash::paintEvent(QPaintEvent *)
{
    // The picture: a calm gradient with the product's name.
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(18, 74, 140));
    g.setColorAt(1, QColor(120, 180, 230));
    p.fillRect(rect(), g);
    p.setPen(Qt::white);
    QFont f = font();
    f.setPointSize(22);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 60, width(), 60), Qt::AlignCenter, QStringLiteral("RS485温湿度监控系统"));
    f.setPointSize(12);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(0, 120, width(), 30), Qt::AlignCenter, QStringLiteral("温湿度数据采集 · 超限短信报警 · 数据记录"));
}

frmSplash *frmSplash::ShowAbout(ProgramContext &ctx, QPointer<frmSplash> &open)
{
    if (!open)
        open = new frmSplash(ctx, nullptr);
    open->show();
    open->raise();
    open->activateWindow();
    return open;
}
