/*
 * Implements the main monitoring window. The constructor builds the caption, the Rx, Tx and SMS
 * lamps, the status labels, the toolbar and 256 data panels: index 0 is a hidden template, and 1
 * to 255 are one per station address. It connects the MonitorService signals to these widgets and
 * loads the settings through initDataPane. Layout centres the caption, puts the lamps to its right
 * and tiles the panels for the configured address range under it. A 50 ms timer polls the pointer
 * so the toolbar shows only while the pointer is over its strip; each settings dialog stops that
 * timer and hides the toolbar while it is open.
 */
#include "main_window/frm_main.h"

#include "history/frm_curve.h"
#include "history/frm_log_mgr.h"
#include "sms/dtu.h"
#include "sms/frm_sms_config.h"
#include "mqtt/frm_mqtt_config.h"
#include "mqtt/mqtt_publisher.h"

#include <QMessageBox>

#include "core/numeric.h"

#include <QActionGroup>
#include <QCursor>
#include <QDir>
#include <QPainter>

// Draws a filled, antialiased circle with no outline across the lamp's whole rectangle, in its
// current fill colour.
void Lamp::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(rect());
}

namespace {

// Creates the small white text that sits on a lamp. It ignores the mouse, so clicks go through it
// to whatever lies underneath.
QLabel *lampLabel(const QString &text, const QString &name, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    l->setFixedSize(20, 13);
    l->setAttribute(Qt::WA_TranslucentBackground);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(p);
    QFont f = l->font();
    f.setPointSize(7);
    l->setFont(f);
    return l;
}

} // namespace

frmMain::frmMain(AppContext &ctx, MainWindowLinks links, QWidget *parent)
    : QWidget(parent), m_ctx(ctx), m_caption(new QLabel(this)), m_spRx(new Lamp(this)), m_spTx(new Lamp(this)),
      m_labRx(lampLabel(QStringLiteral("Rx"), QStringLiteral("labRx"), this)),
      m_labTx(lampLabel(QStringLiteral("Tx"), QStringLiteral("labTx"), this)), m_portState(new QLabel(this)),
      m_timerPortState(ctx.runtime.createTimer(this)), m_toolbar(new QToolBar(this)),
      m_popup(new QMenu(this)), m_timerMousePos(ctx.runtime.createTimer(this)),
      m_spSMS(new Lamp(this)),
      m_labSMS(lampLabel(QStringLiteral("SMS"), QStringLiteral("labSMS"), this)),
      m_monitorState(new QLabel(QStringLiteral("监控已停止"), this)), m_smsState(new QLabel(this)),
      m_links(std::move(links)), m_service(m_links.service)
{
    setObjectName(QStringLiteral("frmMain"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    // 14985 × 9930 twips, divided by 15 with integer division, gives 999 × 662 pixels.
    resize(14985 / 15, 9930 / 15);
    setMinimumSize(kMinWidth, kMinHeight);

    m_caption->setObjectName(QStringLiteral("labCaption"));
    QFont cf(QStringLiteral("宋体"));
    cf.setPointSizeF(26.25);
    cf.setBold(true);
    m_caption->setFont(cf);
    m_caption->setAlignment(Qt::AlignCenter);
    m_spRx->setObjectName(QStringLiteral("spRx"));
    m_spTx->setObjectName(QStringLiteral("spTx"));
    // Raising the Rx and Tx texts keeps them drawn above their lamps.
    m_labRx->raise();
    m_labTx->raise();
    m_timerMousePos->setObjectName(QStringLiteral("timerMousePos"));

    // initDataPane gives the template a size and font, but Layout never places or shows it.
    m_panes[0] = new DataPane(0, this); // the template, never shown
    m_panes[0]->hide();

    buildToolbar();
    m_popup->setObjectName(QStringLiteral("mnuPopup"));
    // The popup exists only in the full edition. "设备信息" is created hidden, so only "查看曲线" appears.
    if (!ctx.lite()) {
        QAction *curve = m_popup->addAction(QStringLiteral("查看曲线"));
        QAction *info = m_popup->addAction(QStringLiteral("设备信息"));
        curve->setObjectName(QStringLiteral("mnuDevicePopup0"));
        info->setObjectName(QStringLiteral("mnuDevicePopup1"));
        info->setVisible(false);
        connect(curve, &QAction::triggered, this, [this] { onPopupCommand(0); });
        connect(info, &QAction::triggered, this, [this] { onPopupCommand(1); });
    }

    // Asking the desktop for the pointer 20 times a second costs a round trip each time; with the
    // pointer outside the window the answer is known: above it, so the toolbar hides.
    mousePosition = [this] { return underMouse() ? mapFromGlobal(QCursor::pos()) : QPoint(-1, -1000); };
    m_timerMousePos->setInterval(50);
    connect(m_timerMousePos, &rt::Timer::tick, this, &frmMain::onMouseTimer);
    m_timerMousePos->start();

    // Each lamp takes its on colour while the service reports true and Lamp::kOff while it reports
    // false.
    connect(&m_service, &MonitorService::TxLamp, this, [this](bool on) { m_spTx->setFillColor(on ? kTxOn : Lamp::kOff); });
    connect(&m_service, &MonitorService::RxLamp, this, [this](bool on) { m_spRx->setFillColor(on ? kRxOn : Lamp::kOff); });
    connect(&m_service, &MonitorService::ReadingChanged, this, &frmMain::showReading);
    connect(&m_service, &MonitorService::SettingsApplied, this, &frmMain::initDataPane);
    connect(&m_service, &MonitorService::MonitoringChanged, this, &frmMain::updateMonitorState);
    // Status lines of the monitoring and its services go to the data monitor.
    connect(&m_service, &MonitorService::Status, this, [this](StatusLevel, const QString &text) { m_ctx.DebugLog(text); });
    m_smsState->setObjectName(QStringLiteral("labSmsState"));
    {
        QPalette p = m_smsState->palette();
        p.setColor(QPalette::WindowText, QColor(192, 0, 0));
        m_smsState->setPalette(p);
        m_smsState->hide();
    }
    m_monitorState->setObjectName(QStringLiteral("labMonitorState"));
    {
        QPalette p = m_monitorState->palette();
        p.setColor(QPalette::WindowText, QColor(160, 0, 0));
        m_monitorState->setPalette(p);
        QFont f = m_monitorState->font();
        f.setBold(true);
        m_monitorState->setFont(f);
        m_monitorState->adjustSize();
    }

    // A lost bus port is said once, in the window and in the data monitor, without stopping anything.
    m_portState->setObjectName(QStringLiteral("labPortState"));
    QFont sf = m_portState->font();
    sf.setBold(true);
    m_portState->setFont(sf);
    m_portState->hide();
    m_timerPortState->setObjectName(QStringLiteral("timerPortState"));
    // The "recovered" notice is hidden 10 s after PortBack. The tick stops the timer, so it fires
    // only once per start.
    m_timerPortState->setInterval(10000);
    connect(m_timerPortState, &rt::Timer::tick, this, [this] {
        m_timerPortState->stop();
        m_portState->hide();
    });
    connect(&m_service, &MonitorService::PortDown, this, [this](const QString &reason) {
        // Stopping the timer here cancels a pending hide, so the disconnect notice stays until the
        // port comes back or monitoring stops.
        m_timerPortState->stop();
        showPortState(QStringLiteral("串口已断开，正在重试…"), QColor(192, 0, 0), reason);
    });
    connect(&m_service, &MonitorService::PortBack, this, [this] {
        showPortState(QStringLiteral("串口已恢复"), QColor(0, 128, 0), QString());
        m_timerPortState->start();
    });

    const bool lite = ctx.lite();
    // Load, in this order: the hook, the panels, the settings, the caption.
    m_hook.setHandler([](QObject *o, QEvent *e, long &) { return iSubclass::CallDefaultWindowProc(o, e); });
    m_hook.SetMsgHook(this);
    connect(&m_service.Recorder(), &ReadingRecorder::warning, this, [this](const QString &text) {
        if (m_ctx.message)
            m_ctx.message(QStringLiteral("警告"), text, AppContext::MessageIcon::Warning);
    });
    // Panels are indexed by station address. They start hidden, and Layout shows only the
    // configured range. Lite panels get no mouse connections, so they open neither the popup nor
    // the curve.
    for (int i = 1; i <= 255; ++i) {
        auto *p = new DataPane(i, this);
        p->hide();
        if (!lite) {
            connect(p, &DataPane::MouseUp, this, &frmMain::onPaneMouseUp);
            connect(p, &DataPane::DblClick, this, &frmMain::onPaneDblClick);
        }
        m_panes[static_cast<size_t>(i)] = p;
    }
    // The panels were created after the toolbar and would otherwise cover it.
    m_toolbar->raise();
    initDataPane();
    m_spSMS->setObjectName(QStringLiteral("spSMS"));
    m_labSMS->raise();
    QFont lf = m_labSMS->font();
    lf.setPointSize(6);
    m_labSMS->setFont(lf);
    if (lite) {
        m_spSMS->hide();
        m_labSMS->hide();
    } else {
        connectModem();
    }
    m_caption->move(m_caption->x(), 0);
    setWindowTitle(ctx.title);
    // Shows or hides "监控已停止" to match the service's state at start-up.
    updateMonitorState();
}

void frmMain::connectModem()
{
    cDTU *dtu = m_links.modem;
    if (!dtu)
        return;
    // Result codes whose text is empty are ignored.
    connect(dtu, &cDTU::CmdResult, this, [this, dtu](int32_t lRet, int32_t state) {
        const QString text = cDTU::ResultText(lRet, state, dtu->SMSCenterNumber());
        if (text.isEmpty())
            return;
        // While the SMS dialog is open it writes these lines itself.
        smsStatus(m_smsDialogOpen ? QString() : text);
    });
    connect(dtu, &cDTU::StatusLine, this, &frmMain::smsStatus);
    // An empty line only sets the lamp colour and the state line's visibility from the modem's
    // current state.
    smsStatus(QString());
}

// Stops the pointer timer before the window's children are torn down.
frmMain::~frmMain() { m_timerMousePos->stop(); }

namespace {

struct ToolDef {
    frmMain::Tool tool;
    const char *caption;
    bool lite; // the lite edition has it too
};

// The toolbar, left to right.
constexpr ToolDef kTools[] = {
    {frmMain::Tool::Start, "开始监控", true},  {frmMain::Tool::Stop, "停止监控", true},
    {frmMain::Tool::Record, "记录数据", true}, {frmMain::Tool::DataMonitor, "数据监视", true},
    {frmMain::Tool::Curve, "曲线查询", false}, {frmMain::Tool::Log, "日志查询", false},
    {frmMain::Tool::Settings, "软件配置", true}, {frmMain::Tool::Sms, "短信配置", false},
    {frmMain::Tool::About, "关于", true},      {frmMain::Tool::Publish, "数据发布", false},
};

} // namespace

void frmMain::buildToolbar()
{
    m_toolbar->setObjectName(QStringLiteral("Toolbar1"));
    m_toolbar->setMovable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // The toolbar is 62 pixels high in the full edition and 57 in the lite edition.
    m_toolbar->setFixedHeight(62);
    m_toolbar->setAutoFillBackground(true);
    const bool lite = m_ctx.lite();
    if (lite)
        m_toolbar->setFixedHeight(57);
    // n counts only the buttons actually added, so the names Button1, Button2 and so on follow the
    // filtered order. Settings is Button7 in the full edition and Button5 in the lite edition.
    size_t n = 0;
    for (const ToolDef &def : kTools) {
        if (lite && !def.lite)
            continue;
        QAction *a = m_toolbar->addAction(QString::fromUtf8(def.caption));
        a->setObjectName(QStringLiteral("Button%1").arg(n + 1));
        m_buttons[n] = a;
        m_tools[n] = def.tool;
        ++n;
    }
    // Start, Stop and Record exist in both editions, so Button never returns null for them.
    Button(Tool::Start)->setCheckable(true);
    Button(Tool::Stop)->setCheckable(true);
    // The monitor's start and stop buttons are one exclusive pair; the lite edition's toggle their
    // own state on every click, and each handler releases the other.
    if (!lite) {
        auto *group = new QActionGroup(this);
        group->setExclusive(true);
        group->addAction(Button(Tool::Start));
        group->addAction(Button(Tool::Stop));
    }
    // The window opens with Stop checked, that is, not monitoring.
    Button(Tool::Stop)->setChecked(true);
    Button(Tool::Record)->setCheckable(true);
    // The dialogs run modally through these members, which can be replaced to run them another
    // way.
    runConfig = [](frmConfig &dlg) { dlg.exec(); };
    runSmsConfig = [](frmSMSConfig &dlg) { dlg.exec(); };
    runMqttConfig = [](frmMqttConfig &dlg) { dlg.exec(); };

    for (size_t i = 0; i < n; ++i) {
        QAction *a = m_buttons[i];
        switch (m_tools[i]) {
        case Tool::Start: connect(a, &QAction::triggered, this, &frmMain::startMonitoring); break;
        case Tool::Stop: connect(a, &QAction::triggered, this, &frmMain::stopMonitoring); break;
        case Tool::Record:
            // pressed is the Record button's new checked state.
            connect(a, &QAction::triggered, this, [this](bool pressed) {
                if (pressed)
                    m_service.Recorder().StartRecording();
                else
                    m_service.Recorder().StopRecording();
            });
            break;
        case Tool::DataMonitor: connect(a, &QAction::triggered, this, &frmMain::ShowDebugWindow); break;
        case Tool::Curve: connect(a, &QAction::triggered, this, &frmMain::ShowCurveWindow); break;
        case Tool::Log: connect(a, &QAction::triggered, this, &frmMain::ShowLogWindow); break;
        case Tool::Settings: connect(a, &QAction::triggered, this, &frmMain::openSettings); break;
        case Tool::Sms: connect(a, &QAction::triggered, this, &frmMain::openSmsSettings); break;
        case Tool::About: connect(a, &QAction::triggered, this, &frmMain::aboutRequested); break;
        case Tool::Publish: connect(a, &QAction::triggered, this, &frmMain::openPublishing); break;
        }
    }
}

QAction *frmMain::Button(Tool tool) const
{
    // Scans every slot; slots past the added buttons are null and are skipped. A tool absent from
    // this edition gives nullptr.
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i] && m_tools[i] == tool)
            return m_buttons[i];
    }
    return nullptr;
}

void frmMain::openSettings()
{
    // Stopping the timer keeps the toolbar hidden under the modal dialog; it is restarted when the
    // dialog closes.
    m_timerMousePos->stop();
    m_toolbar->hide();
    {
        // The dialog is scoped so that it is destroyed before the monitoring state is read back.
        frmConfig dlg(m_ctx, m_service, this);
        dlg.showDebug = [this] { ShowDebugWindow(); };
        runConfig(dlg);
    }
    // The address tool may have taken the bus: show monitoring as stopped then.
    if (m_ctx.settings.WorkState != 1)
        showMonitoring(false);
    updateMonitorState();
    m_timerMousePos->start();
}

void frmMain::openSmsSettings()
{
    m_timerMousePos->stop();
    m_toolbar->hide();
    // While this flag is set, the CmdResult handler passes empty lines, so only the lamp is
    // refreshed.
    m_smsDialogOpen = true;
    {
        frmSMSConfig dlg(m_ctx, m_links.modem, this);
        // Maps Yes and No directly and treats anything else, Cancel or closing the box, as Cancel.
        dlg.askYesNoCancel = [&dlg](const QString &title, const QString &text) {
            const auto b = QMessageBox::question(&dlg, title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            return b == QMessageBox::Yes  ? frmSMSConfig::Answer::Yes
                   : b == QMessageBox::No ? frmSMSConfig::Answer::No
                                          : frmSMSConfig::Answer::Cancel;
        };
        runSmsConfig(dlg);
    }
    m_smsDialogOpen = false;
    m_timerMousePos->start();
}

void frmMain::openPublishing()
{
    // Without a publisher the button does nothing.
    if (!m_links.publisher)
        return;
    m_timerMousePos->stop();
    m_toolbar->hide();
    {
        frmMqttConfig dlg(m_links.publisher->Current(), MqttSettings::iniPath(m_ctx.dataFolder), this);
        // After a save, publishing is re-applied through the link, if one is set.
        dlg.saved = [this](const MqttSettings &) {
            if (m_links.applyPublishing)
                m_links.applyPublishing();
        };
        runMqttConfig(dlg);
    }
    m_timerMousePos->start();
}

void frmMain::ShowDebugWindow()
{
    // The window is created once, owned by this window, and reused afterwards.
    if (!m_debug) {
        m_debug = new frmDebug(m_ctx, this);
        // From its first opening on, status lines of the whole program go there.
        QPointer<frmDebug> target = m_debug;
        // The QPointer becomes null if the window is destroyed, and lines are then dropped instead
        // of reaching a deleted widget.
        m_ctx.debugLogSink = [target](const QString &text) {
            if (target)
                target->AddLog(text);
        };
    }
    m_debug->show();
    m_debug->raise();
}

void frmMain::ClickButton(int index)
{
    // Indexes outside 1 to 10 are ignored, and a disabled button is not triggered.
    QAction *a = index >= 1 && index <= 10 ? Button(index) : nullptr;
    if (a && a->isEnabled())
        a->trigger();
}

void frmMain::ClickButton(Tool tool)
{
    QAction *a = Button(tool);
    if (a && a->isEnabled())
        a->trigger();
}

void frmMain::showReading(const StationReading &r)
{
    // Readings for addresses outside 1 to 255 have no panel and are dropped.
    if (r.addr < 1 || r.addr > 255)
        return;
    DataPane *p = m_panes[static_cast<size_t>(r.addr)];
    // NoReading and Stale return before SetValue, so a stale panel keeps its last values, only
    // greyed.
    if (r.status == StationStatus::NoReading) {
        p->ShowNoReading();
        return;
    }
    const QString last = r.lastValid.isValid()
                             ? QStringLiteral("最后有效读数：%1").arg(r.lastValid.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                             : QStringLiteral("还没有有效读数");
    if (r.status == StationStatus::Stale) {
        p->ShowStale();
        p->setToolTip(QStringLiteral("读数已过时（连续 3 次没有应答）\n") + last);
        return;
    }
    const QString failed = m_service.Poll().profile().badText;
    p->SetValue(PanelText(r.temp, r.status, failed), PanelText(r.rh, r.status, failed));
    // NoReading and Stale have already returned above; they are listed only to complete the
    // switch.
    switch (r.status) {
    case StationStatus::Ok:
        p->setToolTip(r.HasSensorError() ? QStringLiteral("传感器故障（测量失败）\n") + last : last);
        break;
    case StationStatus::BadReply: p->setToolTip(QStringLiteral("回复无效\n") + last); break;
    case StationStatus::NoReply: p->setToolTip(QStringLiteral("没有应答\n") + last); break;
    case StationStatus::NoReading:
    case StationStatus::Stale: break;
    }
}

void frmMain::updateMonitorState()
{
    // The label is visible whenever the service is not running.
    m_monitorState->setVisible(!m_service.Running());
}

void frmMain::smsStatus(const QString &line)
{
    cDTU *dtu = m_links.modem;
    if (!dtu)
        return;
    // An empty line keeps the last message and only refreshes the colours and visibility.
    if (!line.isEmpty()) {
        m_ctx.DebugLog(line);
        m_smsLast = QStringLiteral("短信模块：") + line;
        m_spSMS->setToolTip(m_smsLast);
    }
    QColor c = Lamp::kOff;
    // The lamp is red when the modem is stopped, has no comm object or its port is closed. It is
    // green when the modem is ready, and off otherwise.
    const bool stopped = dtu->CurState() == cDTU::WS_STOPPED || !dtu->Comm() || !dtu->Comm()->PortOpen();
    if (stopped)
        c = QColor(220, 0, 0);
    else if (dtu->Ready())
        c = QColor(0, 176, 80);
    m_spSMS->setFillColor(c);
    m_smsState->setText(m_smsLast);
    m_smsState->setToolTip(m_smsLast);
    // The message line beside the caption appears only while the modem is stopped and there is a
    // message to show.
    m_smsState->setVisible(stopped && !m_smsLast.isEmpty());
    Layout();
}

void frmMain::showPortState(const QString &text, const QColor &colour, const QString &detail)
{
    QPalette p = m_portState->palette();
    p.setColor(QPalette::WindowText, colour);
    m_portState->setPalette(p);
    m_portState->setText(text);
    m_portState->setToolTip(detail);
    m_portState->adjustSize();
    m_portState->show();
    Layout();
}

// Without keepTrying this acts like a click on Start, going through startMonitoring. With
// keepTrying it calls Start(true) and shows monitoring as started without checking the result.
void frmMain::StartMonitoring(bool keepTrying)
{
    if (!keepTrying) {
        ClickButton(Tool::Start);
        return;
    }
    m_service.Start(true);
    showMonitoring(true);
}

void frmMain::showMonitoring(bool started)
{
    // Both buttons are set explicitly, because the lite edition has no exclusive group to release
    // the other one.
    Button(Tool::Start)->setChecked(started);
    Button(Tool::Stop)->setChecked(!started);
    updateMonitorState();
}

void frmMain::startMonitoring()
{
    // A nonzero result from Start means the port could not be opened.
    if (m_service.Start() != 0) {
        showMonitoring(false);
        // What failed, and where, on a line of its own (a missing adapter, a port in use, …). The
        // lite edition shows the port's own description alone.
        const QString reason = m_ctx.device.LastError();
        m_ctx.DebugLog(QStringLiteral("打开串口失败：") + reason);
        QString text = QStringLiteral("打开串口失败!");
        if (!reason.isEmpty())
            text = m_ctx.lite() ? reason : text + QStringLiteral("\n\n") + reason;
        if (m_ctx.message)
            m_ctx.message(QStringLiteral("错误"), text, AppContext::MessageIcon::Information);
        return;
    }
    showMonitoring(true);
}

void frmMain::stopMonitoring()
{
    m_service.Stop();
    // Stopping also removes any port notice still shown.
    m_timerPortState->stop();
    m_portState->hide();
    showMonitoring(false);
}

void frmMain::initDataPane()
{
    const Settings &s = m_ctx.settings;
    m_caption->setText(s.MainCaption);
    m_caption->adjustSize();
    const bool lite = m_ctx.lite();

    QFont font(s.FontName);
    font.setBold(s.FontBold);
    font.setItalic(s.FontItalic);
    // A font size of 0 or less becomes 1 point.
    font.setPointSize(s.FontSize > 0 ? s.FontSize : 1);
    DataPane *tpl = m_panes[0];
    tpl->resize(std::max(1, s.PaneWidth), std::max(1, s.PaneHeight));
    tpl->setLabFont(font);
    if (!lite)
        tpl->setShowType(1);

    // The range is clamped to 1 to 255. The per-address settings arrays are indexed by the address
    // itself.
    for (int i = std::max(1, s.StartAddr); i <= std::min(255, s.EndAddr); ++i) {
        const auto a = static_cast<size_t>(i);
        DataPane *p = m_panes[a];
        p->resize(std::max(1, s.PaneWidth), std::max(1, s.PaneHeight));
        p->TempUnit = QStringLiteral("℃");
        p->RHUnit = QStringLiteral("%");
        // Lite panels show temperature only, and their humidity limits are left untouched.
        p->setShowType(lite ? 0 : 1); // 0: temperature only
        p->setLabFont(font);
        p->hide();
        p->TempMaxLimit = s.TempMax[a];
        p->TempMinLimit = s.TempMin[a];
        if (!lite) {
            p->RHMaxLimit = s.RHMax[a];
            p->RHMinLimit = s.RHMin[a];
        }
        p->setCaption(s.Caption[a]);
    }
    Layout();
}

void frmMain::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_toolbar->setGeometry(0, 0, width(), m_toolbar->height());
    Layout();
}

void frmMain::Layout()
{
    // A minimized window is not laid out.
    if (isMinimized())
        return;
    const Settings &s = m_ctx.settings;
    const int W = width();
    const int H = height();
    const int capW = m_caption->width();
    const int capH = m_caption->height();
    const int capLeft = static_cast<int>(roundHalfEven(W / 2.0 - capW / 2.0));
    m_caption->move(capLeft, m_caption->y());

    // The lamps start 50 pixels right of the caption, each text 15 pixels after the previous one.
    const int lampLeft = capLeft + capW + 50;
    m_spRx->move(lampLeft, static_cast<int>(roundHalfEven(capH / 2.0 - m_labRx->height() / 2.0)));
    m_labRx->move(lampLeft, m_spRx->y() + static_cast<int>(roundHalfEven(m_spRx->height() / 2.0 - m_labRx->height() / 2.0)));
    m_labTx->move(m_labRx->x() + m_labRx->width() + 15, m_labRx->y());
    m_spTx->move(m_labTx->x(), m_spRx->y());
    m_labSMS->move(m_labTx->x() + m_labTx->width() + 15, m_labRx->y());
    m_spSMS->move(m_labSMS->x(), m_spRx->y());
    const Lamp *lastLamp = m_ctx.lite() ? m_spTx : m_spSMS;
    m_monitorState->move(lastLamp->x() + lastLamp->width() + 15,
                         static_cast<int>(roundHalfEven(capH / 2.0 - m_monitorState->height() / 2.0)));
    // The port's and the modem's state sit in the free space left of the caption, one line each.
    m_portState->move(5, std::max(0, capH / 2 - m_portState->height()));
    // At least 40 pixels is left for the modem message, which is cut with an ellipsis to fit left
    // of the caption.
    const int room = std::max(40, capLeft - 15);
    m_smsState->setText(m_smsState->fontMetrics().elidedText(m_smsLast, Qt::ElideRight, room));
    m_smsState->adjustSize();
    m_smsState->move(5, capH / 2 + 1);

    // A panel wider than the window, or a width or height of 0, still gives one column and row.
    const int paneW = std::max(1, s.PaneWidth);
    const int paneH = std::max(1, s.PaneHeight);
    // For example, W 999 with PaneWidth 200 gives 4 columns, and H 662 with a 40-pixel caption and
    // PaneHeight 200 gives 622 / 200 = 3 rows.
    const int C = std::max(1, W / paneW);
    const int R = (H - capH) / paneH; // 0: rows simply continue downwards
    const int Y0 = capH;
    int k = 0;
    int j = 0;
    // k and j advance for every address, shown or not, so address i always lands at column (i−1) %
    // C and row ((i−1) / C) % R. With 4 columns and 3 rows, address 13 falls on the same place as
    // address 1.
    for (int i = 1; i <= 255; ++i) {
        DataPane *p = m_panes[static_cast<size_t>(i)];
        if (i >= s.StartAddr && i <= s.EndAddr) {
            p->move(k * s.PaneWidth + 5, Y0 + j * s.PaneHeight);
            p->show();
        } else {
            p->hide();
        }
        if (++k >= C) {
            k = 0;
            ++j;
            if (R > 0 && j >= R)
                j = 0;
        }
    }
    // Raising again keeps the toolbar above panels that were just shown.
    m_toolbar->raise();
}

// Inside the strip (1 < y < toolbarHeight) the toolbar shows only if 0 < x < clientWidth. Below
// the strip or above its top it hides. Otherwise it is left as it is. With a height of 62: y 30 at
// x 500 shows it, y 30 at x 0 hides it, and y 62 changes nothing.
std::optional<bool> frmMain::ToolbarVisibility(QPoint mouse, int toolbarTop, int toolbarHeight, int clientWidth)
{
    const int x = mouse.x();
    const int y = mouse.y();
    if (1 < y && y < toolbarHeight)
        return 0 < x && x < clientWidth;
    if (y > toolbarHeight || y < toolbarTop)
        return false;
    return std::nullopt;
}

void frmMain::onMouseTimer()
{
    const auto v = ToolbarVisibility(mousePosition(), m_toolbar->y(), m_toolbar->height(), width());
    if (v)
        m_toolbar->setVisible(*v);
}

void frmMain::onPaneMouseUp(int index, int button, int, float, float)
{
    m_selected = index;
    // Bit 2 is the right button, which opens the popup at the pointer. m_selected tells the menu
    // command which station was clicked.
    if (button & 2)
        m_popup->popup(QCursor::pos());
}

void frmMain::onPaneDblClick(int index)
{
    m_selected = index;
    // A double-click does the same as "查看曲线" on the panel.
    onPopupCommand(0);
}

void frmMain::onPopupCommand(int item)
{
    // "查看曲线" (and a double-click on a panel): the curve of the chosen station.
    if (item == 0 && m_selected >= 1 && m_selected <= 255)
        ShowCurveWindow()->SearchFor(m_selected);
}

frmCurve *frmMain::ShowCurveWindow()
{
    if (!m_curve) {
        // The window is created on first use, owned by this one but flagged as a separate
        // top-level window. Later calls only bring it to the front.
        m_curve = new frmCurve(m_ctx, m_links.db, this);
        m_curve->setWindowFlag(Qt::Window);
    }
    m_curve->show();
    m_curve->raise();
    m_curve->activateWindow();
    return m_curve;
}

frmLogMgr *frmMain::ShowLogWindow()
{
    if (!m_log) {
        // Like the curve window: created once, owned by this window, shown as its own top-level
        // window and reused.
        m_log = new frmLogMgr(m_ctx, m_links.db, this);
        m_log->setWindowFlag(Qt::Window);
    }
    m_log->show();
    m_log->raise();
    m_log->activateWindow();
    return m_log;
}
