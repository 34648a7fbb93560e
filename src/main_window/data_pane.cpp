/*
 * Implements the station panel. SetValue stores the two texts, and showValue colours and recentres
 * each label. Layout runs after every resize and every caption, font, mode or colour change: it
 * places the caption and the values and records five frame lines in twips, which paintEvent
 * converts to pixels and draws. Mouse events on the panel itself, and on its value labels through
 * the event filter, become MouseMove, MouseDown, MouseUp and DblClick signals. These carry the
 * panel index, bit masks for the buttons and shift keys, and twip coordinates. The caption
 * swallows its mouse events.
 */
#include "main_window/data_pane.h"

#include "core/numeric.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr double kTwips = 15.0; // per pixel at 96 dots per inch

// Twips are divided by 15 and rounded half to even. For example, 22.5 twips is 1.5 pixels, which
// rounds to 2, and 37.5 twips is 2.5 pixels, which also rounds to 2.
int px(double twips) { return static_cast<int>(roundHalfEven(twips / kTwips)); }
double tw(int pixels) { return pixels * kTwips; }

QFont makeFont(double points)
{
    QFont f(QStringLiteral("Consolas"));
    f.setPointSizeF(points);
    f.setBold(true);
    return f;
}

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

// Packs the buttons as left 1, right 2 and middle 4, so left and right held together give 3.
int vbButtons(Qt::MouseButtons b)
{
    return (b & Qt::LeftButton ? 1 : 0) | (b & Qt::RightButton ? 2 : 0) | (b & Qt::MiddleButton ? 4 : 0);
}

// Packs the modifiers as Shift 1, Ctrl 2 and Alt 4, so Ctrl+Alt gives 6.
int vbShift(Qt::KeyboardModifiers m)
{
    return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) | (m & Qt::AltModifier ? 4 : 0);
}

} // namespace

DataPane::DataPane(int index, QWidget *parent)
    : QWidget(parent), m_index(index), m_caption(new QLabel(QStringLiteral("01"), this)),
      m_lab1(new QLabel(QStringLiteral("00.0"), this)), m_lab2(new QLabel(QStringLiteral("00.0"), this))
{
    setObjectName(QStringLiteral("DataPane%1").arg(index));
    m_caption->setObjectName(QStringLiteral("labCaption"));
    m_lab1->setObjectName(QStringLiteral("lab1"));
    m_lab2->setObjectName(QStringLiteral("lab2"));
    m_caption->setFont(makeFont(12));
    m_lab1->setFont(makeFont(15.75));
    m_lab2->setFont(makeFont(15.75));
    for (QLabel *l : {m_caption, m_lab1, m_lab2}) {
        l->setAttribute(Qt::WA_TranslucentBackground);
        l->adjustSize();
    }
    m_lab1->setAlignment(Qt::AlignCenter);
    m_lab2->setAlignment(Qt::AlignCenter);
    m_lab2->hide();
    // Opaque, in the window's button-face colour.
    setAutoFillBackground(true);
    QPalette bg = palette();
    bg.setColor(QPalette::Window, bg.color(QPalette::Button));
    setPalette(bg);
    m_caption->installEventFilter(this);
    m_lab1->installEventFilter(this);
    m_lab2->installEventFilter(this);
    setMouseTracking(true);
    m_lab1->setMouseTracking(true);
    m_lab2->setMouseTracking(true);
    // 4800 × 3600 twips is 320 × 240 pixels.
    resize(px(4800), px(3600));
}

QColor DataPane::ValueColor(const QString &text, float max, float min)
{
    // The comparison is done in float, and both limits count as inside. With max 30 and min 10,
    // "30.5" is red, "30" and "10" are green, "9.9" is blue and "---" is red.
    const std::optional<double> v = parseNumber(text);
    if (!v)
        return kRed;
    const auto f = static_cast<float>(*v);
    if (f > max)
        return kRed;
    if (f < min)
        return kBlue;
    return kGreen;
}

void DataPane::showValue(QLabel *label, const QString &text, const QString &unit, float max, float min)
{
    // The unit is added only to numeric texts, so "---" shows bare. The colour is judged on the
    // text without the unit.
    label->setText(isNumericText(text) ? text + unit : text);
    setTextColor(label, ValueColor(text, max, min));
    // The label follows its text in size and stays centred.
    label->adjustSize();
    // Centring in twips: a 320-pixel panel is 4800 twips, and a 50-pixel label is 750 twips. The
    // label's left edge is 2400 − 375 = 2025 twips, which is pixel 135.
    label->move(px(roundHalfEven(tw(width())) / 2 - tw(label->width()) / 2), label->y());
}

void DataPane::ShowNoReading()
{
    SetValue(QStringLiteral("---"), QStringLiteral("---"));
    // Goes through SetValue so that the stored texts become "---", then greys over the colours
    // SetValue has just chosen.
    ShowStale();
}

void DataPane::ShowStale()
{
    setTextColor(m_lab1, kGrey);
    setTextColor(m_lab2, kGrey);
}

void DataPane::SetValue(const QString &Val1, const QString &Val2)
{
    m_val1 = Val1;
    m_val2 = Val2;
    // Until the first SetValue this flag is false, and GetValue reports "---" for both values.
    m_hasValue = true;
    showValue(m_lab1, Val1, TempUnit, TempMaxLimit, TempMinLimit);
    showValue(m_lab2, Val2, RHUnit, RHMaxLimit, RHMinLimit);
}

void DataPane::GetValue(QString &outVal1, QString &outVal2) const
{
    const QString none = QStringLiteral("---");
    outVal1 = m_hasValue && isNumericText(m_val1) ? m_val1 : none;
    outVal2 = m_hasValue && isNumericText(m_val2) ? m_val2 : none;
}

QString DataPane::Caption() const { return m_caption->text(); }

void DataPane::setCaption(const QString &text)
{
    m_caption->setText(text);
    m_caption->adjustSize();
    Layout();
}

QFont DataPane::LabFont() const { return m_lab1->font(); }

void DataPane::setLabFont(const QFont &font)
{
    m_lab1->setFont(font);
    m_lab2->setFont(font);
    m_lab1->adjustSize();
    m_lab2->adjustSize();
    Layout();
}

void DataPane::setShowType(int mode)
{
    m_showType = mode;
    // Modes other than 0 and 1 leave the humidity label's visibility as it was, and Layout then
    // moves neither value label.
    if (mode == 0)
        m_lab2->hide();
    else if (mode == 1)
        m_lab2->show();
    Layout();
}

QColor DataPane::ForeColor() const { return m_lab1->palette().color(QPalette::WindowText); }

void DataPane::setForeColor(const QColor &color)
{
    setTextColor(m_lab1, color);
    setTextColor(m_lab2, color);
    Layout();
}

void DataPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Layout();
}

void DataPane::Layout()
{
    // All positions here are in twips. The caption starts a tenth of the way across the inner
    // width. For W 4800, that is (4800 − 45) × 0.1 = 475.5, which rounds half to even to 476
    // twips, about 32 pixels.
    const double W = roundHalfEven(tw(width()));
    const double H = roundHalfEven(tw(height()));
    const double capH = tw(m_caption->height());
    const double l1H = tw(m_lab1->height());
    // The top frame edge runs through the middle of the caption's height. It is split into two
    // segments, one ending at xCap and one starting at xCapEnd, leaving a gap where the caption
    // sits.
    const double yTop = roundHalfEven(capH / 2);
    const double xCap = roundHalfEven((W - 45) * 0.1);
    const double xCapEnd = roundHalfEven(xCap + tw(m_caption->width()));

    m_caption->move(px(xCap), 0);
    if (m_showType == 0) {
        // Mode 0 centres the temperature vertically in the space below the caption.
        m_lab1->move(px(W / 2 - tw(m_lab1->width()) / 2), px((H - capH) / 2 - l1H / 2 + capH));
    } else if (m_showType == 1) {
        m_lab1->move(px(W / 2 - tw(m_lab1->width()) / 2), px((H - capH) / 2 - l1H + 0.8 * capH + 0.1 * l1H));
        m_lab2->move(px(W / 2 - tw(m_lab2->width()) / 2), px((H - capH) / 2 + capH - 0.3 * l1H));
    }
    // Endpoints are truncated to whole twips. The left edge is 15 twips (1 pixel) in from the
    // panel's side, and the right and bottom edges are 30 twips (2 pixels) in from theirs.
    const auto pt = [](double x, double y) { return QPoint(static_cast<int>(x), static_cast<int>(y)); };
    m_lines = {QLine(pt(15, yTop), pt(15, H - 30)), QLine(pt(15, H - 30), pt(W - 30, H - 30)),
               QLine(pt(W - 30, H - 30), pt(W - 30, yTop)), QLine(pt(W - 30, yTop), pt(xCapEnd, yTop)),
               QLine(pt(15, yTop), pt(xCap, yTop))};
    update();
}

void DataPane::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    for (const QLine &l : m_lines)
        p.drawLine(px(l.x1()), px(l.y1()), px(l.x2()), px(l.y2()));
}

bool DataPane::raiseMouse(QEvent *event)
{
    auto *me = static_cast<QMouseEvent *>(event);
    // The position is rounded to whole pixels before conversion, so 10.4 pixels becomes 10 and is
    // reported as 150 twips. For events filtered from a value label, the position is relative to
    // that label, not to the panel.
    const auto x = static_cast<float>(tw(qRound(me->position().x())));
    const auto y = static_cast<float>(tw(qRound(me->position().y())));
    const int shift = vbShift(me->modifiers());
    switch (event->type()) {
    case QEvent::MouseMove:
        emit MouseMove(m_index, vbButtons(me->buttons()), shift, x, y);
        return true;
    case QEvent::MouseButtonPress:
        // Press and release report only the button that changed. MouseMove above reports the whole
        // set of buttons held down.
        emit MouseDown(m_index, vbButtons(me->button()), shift, x, y);
        return true;
    case QEvent::MouseButtonRelease:
        emit MouseUp(m_index, vbButtons(me->button()), shift, x, y);
        return true;
    case QEvent::MouseButtonDblClick:
        // A double-click carries only the panel index, with no buttons or coordinates.
        emit DblClick(m_index);
        return true;
    default:
        return false;
    }
}

bool DataPane::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true drops the event, so the caption neither raises a signal nor handles the event
    // itself.
    if (watched == m_caption) {
        // The caption raises nothing.
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return true;
        default:
            break;
        }
    }
    if (watched == m_lab1 || watched == m_lab2) {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            // The label's mouse events end here, because raiseMouse returns true for all four
            // types.
            return raiseMouse(event);
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The panel's own handlers ignore raiseMouse's result.
void DataPane::mouseMoveEvent(QMouseEvent *event) { raiseMouse(event); }
void DataPane::mousePressEvent(QMouseEvent *event) { raiseMouse(event); }
void DataPane::mouseReleaseEvent(QMouseEvent *event) { raiseMouse(event); }
void DataPane::mouseDoubleClickEvent(QMouseEvent *event) { raiseMouse(event); }
