#include "history/frm_curve.h"

#include "history/csv_export.h"
#include "history/search_row.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

const QString frmCurve::kStatement = QStringLiteral(
    "SELECT DeviceID, TempData, RHData, RecvTime FROM TB_RAWData "
    "WHERE (DeviceID = ?) AND (RecvTime >= ?) AND (RecvTime <= ?) ORDER BY RecvTime");

namespace {

const QString kNoData = QStringLiteral("没有数据");

// The station of the text box: a whole number and nothing else (no blanks inside, no quotes).
std::optional<int> stationNumber(const QString &text)
{
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString t = text.trimmed();
    if (!whole.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int v = t.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

} // namespace

frmCurve::frmCurve(ProgramContext &ctx, DbClient *db, QWidget *parent)
    : QWidget(parent, Qt::Window), m_ctx(ctx), m_db(db), m_controls(new QWidget(this)),
      m_station(new QLineEdit(QStringLiteral("1"), m_controls)), m_from(nullptr), m_to(nullptr),
      m_search(new QPushButton(QStringLiteral("查询"), m_controls)),
      m_export(new QPushButton(QStringLiteral("导出"), m_controls)),
      m_busyLabel(new QLabel(QStringLiteral("查询中…"), m_controls)), m_dbState(new QLabel(this)),
      m_frame(new QFrame(this)), m_plot(new QCustomPlot(m_frame)), m_scroll(new QScrollBar(Qt::Horizontal, m_frame))
{
    setObjectName(QStringLiteral("frmCurve"));
    setWindowTitle(QStringLiteral("曲线查询"));

    m_station->setObjectName(QStringLiteral("txtDeviceID"));
    m_station->setMaxLength(10);
    m_station->setFixedWidth(m_station->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 16);
    const SearchRow row = BuildSearchRow(m_controls, QStringLiteral("设备ID"), m_station, ctx.runtime.currentDateTime(), m_search,
                                         m_export, m_busyLabel, m_dbState);
    m_from = row.from;
    m_to = row.to;

    m_frame->setObjectName(QStringLiteral("Frame1"));
    m_frame->setFrameShape(QFrame::NoFrame);
    m_scroll->setObjectName(QStringLiteral("HScroll1"));
    m_scroll->setRange(0, kScrollMax);
    m_scroll->setEnabled(false);

    // The chart: a title row above the plot, the legend in its top right corner.
    m_plot->setObjectName(QStringLiteral("MSChart1"));
    m_plot->plotLayout()->insertRow(0);
    QFont titleFont = font();
    titleFont.setPointSize(12);
    titleFont.setBold(true);
    m_plot->plotLayout()->addElement(0, 0, new QCPTextElement(m_plot, QStringLiteral("时间与温湿度对应折线图"), titleFont));
    m_temp = m_plot->addGraph();
    m_temp->setName(QStringLiteral("温度"));
    m_temp->setPen(QPen(QColor(0xD0, 0x20, 0x20), 1.5));
    m_rh = m_plot->addGraph();
    m_rh->setName(QStringLiteral("湿度"));
    m_rh->setPen(QPen(QColor(0x20, 0x50, 0xD0), 1.5));
    // The legend in a row of its own under the title, centred, so that it never covers a curve.
    m_plot->legend->setVisible(true);
    m_plot->legend->setFillOrder(QCPLegend::foColumnsFirst);
    m_plot->legend->setBorderPen(Qt::NoPen);
    m_plot->axisRect()->insetLayout()->take(m_plot->legend);
    auto *legendRow = new QCPLayoutGrid;
    m_plot->plotLayout()->insertRow(1);
    m_plot->plotLayout()->addElement(1, 0, legendRow);
    m_plot->plotLayout()->setRowStretchFactor(1, 0.001);
    legendRow->addElement(0, 0, new QCPLayoutElement(m_plot));
    legendRow->addElement(0, 1, m_plot->legend);
    legendRow->addElement(0, 2, new QCPLayoutElement(m_plot));
    legendRow->setColumnStretchFactor(1, 0.001);

    m_ticker.reset(new QCPAxisTickerText);
    m_ticker->setSubTickCount(0);
    m_plot->xAxis->setTicker(m_ticker);
    m_plot->xAxis->setRange(0, 1);
    QFont xFont = font();
    xFont.setPointSize(15);
    m_plot->xAxis->setLabel(QStringLiteral("时间"));
    m_plot->xAxis->setLabelFont(xFont);
    QFont yFont = font();
    yFont.setPointSize(18);
    yFont.setBold(true);
    m_plot->yAxis->setLabel(QStringLiteral("温度/湿度"));
    m_plot->yAxis->setLabelFont(yFont);
    m_plot->yAxis->setRange(0, 100);
    // Room on the right for half a time label, so that the label of a reading at the right edge is
    // not cut off.
    const QFontMetrics tickMetrics(m_plot->xAxis->tickLabelFont());
    m_plot->axisRect()->setAutoMargins(QCP::msLeft | QCP::msTop | QCP::msBottom);
    m_plot->axisRect()->setMargins(QMargins(0, 0, tickMetrics.horizontalAdvance(QStringLiteral("0000-00-00")) / 2 + 8, 0));

    m_notice = new QCPItemText(m_plot);
    m_notice->setLayer(QStringLiteral("overlay"));
    m_notice->setClipToAxisRect(false);
    m_notice->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_notice->position->setCoords(0.5, 0.5);
    m_notice->setPositionAlignment(Qt::AlignCenter);
    m_notice->setText(kNoData);
    QFont noticeFont = font();
    noticeFont.setPointSize(16);
    m_notice->setFont(noticeFont);
    m_notice->setColor(QColor(0x80, 0x80, 0x80));
    m_notice->setBrush(QColor(255, 255, 255, 230));
    m_notice->setPadding(QMargins(12, 6, 12, 6));
    m_notice->setVisible(false);

    chooseFile = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("导出"),
                                            QDir::home().filePath(QStringLiteral("曲线_设备%1.csv").arg(m_station->text().trimmed())),
                                            QStringLiteral("CSV 文件 (*.csv)"));
    };

    connect(m_search, &QPushButton::clicked, this, [this] { Search(Trigger::Button); });
    connect(m_export, &QPushButton::clicked, this, &frmCurve::Export);
    connect(m_scroll, &QScrollBar::valueChanged, this, [this] { applyScroll(); });
    // The plot's width is known for sure once it has laid itself out: the labels follow it.
    connect(m_plot, &QCustomPlot::afterLayout, this, [this] {
        if (updateTicks(false))
            m_plot->replot(QCustomPlot::rpQueuedReplot);
    });
    if (db)
        connect(db, &DbClient::ConnectionChanged, this, [this](bool connected) {
            updateDbState();
            if (connected && isActiveWindow() && !m_busy)
                Search(Trigger::Activation);
        });

    setMinimumSize(m_controls->minimumSizeHint().width() + 26, 360);
    resize(std::max(960, minimumWidth()), 600);
    updateDbState();
    layoutWindow();
}

void frmCurve::SearchFor(int station)
{
    m_station->setText(QString::number(station));
    Search(Trigger::Button);
}

void frmCurve::Search(Trigger trigger)
{
    updateDbState();
    const int generation = ++m_generation;
    const std::optional<int> station = stationNumber(m_station->text());
    const bool connected = m_db && m_db->IsConnected();
    if (!station || !connected) {
        // Nothing to ask: as a search without rows, told quietly when there is no connection (the
        // window says so already).
        setBusy(false);
        m_rows.clear();
        if (trigger == Trigger::Button && connected && m_ctx.message)
            m_ctx.message(QStringLiteral("查询完成"), QStringLiteral("没有数据!"), ProgramContext::MessageIcon::Information);
        else
            showNotice(true);
        return;
    }
    setBusy(true);
    m_db->Query(this, kStatement, {*station, m_from->dateTime(), m_to->dateTime()},
                [this, generation, trigger](bool ok, const DbClient::Rows &rows, const QString &error) {
                    if (!ok)
                        m_ctx.DebugLog(QStringLiteral("曲线查询失败：") + error);
                    finish(generation, trigger, rows);
                });
}

void frmCurve::finish(int generation, Trigger trigger, const DbClient::Rows &rows)
{
    if (generation != m_generation)
        return; // a later search took its place
    setBusy(false);
    m_rows = rows;
    if (rows.isEmpty()) {
        // The chart keeps what it showed.
        if (trigger == Trigger::Button && m_ctx.message)
            m_ctx.message(QStringLiteral("查询完成"), QStringLiteral("没有数据!"), ProgramContext::MessageIcon::Information);
        else
            showNotice(true);
        return;
    }
    m_drawn = rows;
    if (trigger == Trigger::Button) {
        const QSignalBlocker quiet(m_scroll);
        m_scroll->setValue(0); // a new search starts at its first reading; a refresh stays where it was
    }
    draw();
}

void frmCurve::draw()
{
    const qsizetype n = m_drawn.size();
    QVector<double> keys(n), temps(n), rhs(n);
    double lo = std::numeric_limits<double>::max();
    double hi = std::numeric_limits<double>::lowest();
    for (qsizetype i = 0; i < n; ++i) {
        const QVariantList &r = m_drawn.at(i);
        keys[i] = static_cast<double>(i) + 0.5;
        temps[i] = r.value(1).toDouble();
        rhs[i] = r.value(2).toDouble();
        lo = std::min({lo, temps[i], rhs[i]});
        hi = std::max({hi, temps[i], rhs[i]});
    }
    m_temp->setData(keys, temps, true);
    m_rh->setData(keys, rhs, true);
    const double pad = std::max(1.0, (hi - lo) * 0.08);
    m_plot->yAxis->setRange(lo - pad, hi + pad);
    showNotice(false);
    m_scroll->setEnabled(true);
    updateScrollSteps();
    updateTicks(true);
    applyScroll();
}

int frmCurve::VirtualWidthTwips() const
{
    const qint64 readings = static_cast<qint64>(m_drawn.size()) * kPointTwips;
    return static_cast<int>(std::clamp<qint64>(readings, frameTwips(), std::numeric_limits<int>::max()));
}

QCPRange frmCurve::VisibleRange() const { return m_plot->xAxis->range(); }

void frmCurve::applyScroll()
{
    if (m_drawn.isEmpty())
        return;
    // The left edge of the whole chart lies (value / 32767) × (virtual width − frame width) twips
    // left of the frame's: value / 32767 rather than / 32768, so that the end of the scroll bar
    // shows the last reading at the frame's right edge.
    const double frame = std::max(1, frameTwips());
    const double whole = VirtualWidthTwips();
    const double slot = whole / static_cast<double>(m_drawn.size());
    const double offset = (whole - frame) * m_scroll->value() / kScrollMax;
    m_plot->xAxis->setRange(offset / slot, (offset + frame) / slot);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void frmCurve::updateScrollSteps()
{
    const double extra = VirtualWidthTwips() - frameTwips();
    if (extra <= 0) {
        m_scroll->setPageStep(1 << 24); // the handle fills the bar: all is shown
        m_scroll->setSingleStep(kScrollMax);
        return;
    }
    // A page is a frame's width of readings (which also sizes the handle), a step one reading.
    const int page = static_cast<int>(std::clamp(std::lround(kScrollMax * frameTwips() / extra), 1L, 1L << 24));
    m_scroll->setPageStep(page);
    m_scroll->setSingleStep(static_cast<int>(std::clamp(std::lround(kScrollMax * kPointTwips / extra), 1L, long{page})));
}

bool frmCurve::updateTicks(bool force)
{
    const qsizetype n = m_drawn.size();
    if (n == 0)
        return false;
    // One label every so many readings, so that labels keep a gap between them at this width.
    const double shown = std::min<double>(static_cast<double>(n), frameTwips() / double{kPointTwips});
    int axisWidth = m_plot->axisRect()->width();
    if (axisWidth < 50)
        axisWidth = std::max(50, m_plot->width() - 100);
    const double pxPerReading = axisWidth / std::max(1.0, shown);
    const QFontMetrics fm(m_plot->xAxis->tickLabelFont());
    const int labelWidth = fm.horizontalAdvance(QStringLiteral("0000-00-00")) + 3 * fm.averageCharWidth();
    const int step = std::max(1, static_cast<int>(std::ceil(labelWidth / pxPerReading)));
    if (!force && step == m_labelStep)
        return false;
    m_labelStep = step;
    QVector<double> positions;
    QVector<QString> labels;
    positions.reserve(n / step + 1);
    labels.reserve(n / step + 1);
    for (qsizetype i = 0; i < n; i += step) {
        const QVariant &v = m_drawn.at(i).value(3);
        const QDateTime t = HistoryTime(v);
        positions << static_cast<double>(i) + 0.5;
        labels << (t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd\nHH:mm:ss")) : v.toString());
    }
    m_ticker->setTicks(positions, labels);
    return true;
}

QString frmCurve::ChartNotice() const { return m_notice->visible() ? m_notice->text() : QString(); }

void frmCurve::showNotice(bool shown)
{
    if (m_notice->visible() == shown)
        return;
    m_notice->setVisible(shown);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void frmCurve::Export()
{
    if (m_rows.isEmpty()) {
        if (m_ctx.message)
            m_ctx.message(QStringLiteral("导出"), QStringLiteral("没有数据!"), ProgramContext::MessageIcon::Information);
        return;
    }
    const DbClient::Rows rows = m_rows; // the dialog lets events run; a search may end meanwhile
    const QString path = chooseFile ? chooseFile() : QString();
    if (path.isEmpty())
        return;
    csv::ExportFile(path, csv::CurveHeader(), csv::CurveLines(rows), QStringLiteral("数据"), m_ctx.reporter());
}

void frmCurve::setBusy(bool busy)
{
    m_busy = busy;
    ShowBusy(busy, m_busyLabel, m_search, m_export);
}

void frmCurve::updateDbState()
{
    if (UpdateDbStateLine(m_dbState, m_db, m_dbStateText))
        layoutWindow();
}

void frmCurve::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_busy)
        Search(Trigger::Activation);
}

void frmCurve::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutWindow();
}

void frmCurve::layoutWindow()
{
    // Frame1 keeps its left and top and takes the rest of the window but for a margin of 13 px
    // around it; the controls and, when shown, the database line are above it.
    const int margin = 13;
    const int inner = std::max(0, width() - 2 * margin);
    int top = 8;
    const int rowHeight = m_controls->sizeHint().height();
    m_controls->setGeometry(margin, top, inner, rowHeight);
    top += rowHeight + 6;
    if (!m_dbStateText.isEmpty()) {
        const int h = m_dbState->fontMetrics().height() + 2;
        m_dbState->setText(m_dbState->fontMetrics().elidedText(m_dbStateText, Qt::ElideRight, inner));
        m_dbState->setGeometry(margin, top, inner, h);
        top += h + 4;
    }
    const int frameHeight = std::max(0, height() - top - margin);
    m_frame->setGeometry(margin, top, inner, frameHeight);
    // Inside: the scroll bar across the bottom, the chart above it with a 6 px gap.
    const int bar = m_scroll->sizeHint().height();
    m_scroll->setGeometry(0, std::max(0, frameHeight - bar), inner, bar);
    m_plot->setGeometry(0, 0, inner, std::max(0, frameHeight - bar - 6));
    if (!m_drawn.isEmpty()) {
        updateScrollSteps();
        updateTicks(false);
        applyScroll();
    }
}
