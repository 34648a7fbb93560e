#pragma once
// frmMain: the monitor's main window. A large caption with the Tx and Rx lamps beside it, one
// DataPane per station of the range in a grid below, and a toolbar that shows itself only while the
// mouse is at the top of the window. It is a view of the monitoring service (and of the modem): it
// shows their readings and states and asks them to start, stop and record; it owns no monitoring
// state.
//
// The lite edition's window is the same window with six toolbar buttons (开始监控, 停止监控, 记录数据,
// 数据监视, 软件配置, 关于), the MSComm-style bus port, temperature-only panels and no modem, database,
// history windows or panel menu.

#include "config_ui/frm_config.h"
#include "config_ui/frm_debug.h"
#include "main_window/data_pane.h"
#include "monitoring/app_context.h"
#include "monitoring/monitor_service.h"
#include "widgets/window_utils.h"

#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

// A round lamp (filled circle without border).
class Lamp : public QWidget {
    Q_OBJECT
public:
    static inline const QColor kOff{224, 224, 224};
    explicit Lamp(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(20, 20); }
    QColor FillColor() const { return m_color; }
    void setFillColor(const QColor &c)
    {
        m_color = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_color = kOff;
};

class cDTU;
class DbClient;
class frmCurve;
class frmLogMgr;
class frmSMSConfig;
class frmMqttConfig;
class MqttPublisher;

// What the main window shows and asks: the monitoring service, and in the monitor the modem, the
// publisher and the database of the history windows.
struct MainWindowLinks {
    MonitorService &service;
    cDTU *modem = nullptr;
    MqttPublisher *publisher = nullptr;
    DbClient *db = nullptr;
    // thmon.ini changed: publishing follows it.
    std::function<void()> applyPublishing;
};

class frmMain : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 892;
    static constexpr int kMinHeight = 600;
    static inline const QColor kTxOn{0, 165, 255};
    static inline const QColor kRxOn{0, 0, 255};

    // The toolbar's buttons. The monitor shows all ten in this order; the lite edition Start, Stop,
    // Record, DataMonitor, Settings and About.
    enum class Tool { Start, Stop, Record, DataMonitor, Curve, Log, Settings, Sms, About, Publish };

    frmMain(AppContext &ctx, MainWindowLinks links, QWidget *parent = nullptr);
    ~frmMain() override;

    // Applies the settings to the caption and the panels, then lays out the window. Runs at load
    // and whenever the monitoring applies settings.
    void initDataPane();
    void Layout();

    DataPane *Pane(int addr) const { return m_panes.at(static_cast<size_t>(addr)); }
    MonitorService &Service() const { return m_service; }
    QToolBar *Toolbar() const { return m_toolbar; }
    // Toolbar button index (1…10; 1…6 in the lite edition), as it stands from the left.
    QAction *Button(int index) const { return m_buttons.at(static_cast<size_t>(index - 1)); }
    // The button of a tool; nullptr when this edition has none.
    QAction *Button(Tool tool) const;
    QMenu *Popup() const { return m_popup; }
    int SelectedStation() const { return m_selected; }

    // Presses toolbar button index (1…10; 1…6 in the lite edition) as a click would.
    void ClickButton(int index);
    void ClickButton(Tool tool);
    // Starts monitoring as "开始监控" does; with keepTrying (the --start of an unattended PC) a port
    // that is not there yet is retried every 5 s instead of refused with a message.
    void StartMonitoring(bool keepTrying);
    // The line that says whether the bus port is lost ("labPortState"); hidden while all is well.
    QLabel *PortStateLabel() const { return m_portState; }
    // "监控已停止", shown while monitoring does not run, so that frozen readings are not taken as live.
    QLabel *MonitorStateLabel() const { return m_monitorState; }
    // The modem's latest status line while it is not ready ("labSmsState"), where it can be read
    // without opening anything (the toolbar covers the lamps while the mouse is over them).
    QLabel *SmsStateLabel() const { return m_smsState; }

    // Where the mouse is, in client coordinates (the cursor; tests set their own).
    std::function<QPoint()> mousePosition;
    // Shows the settings dialog modally (tests drive it without a nested loop).
    std::function<void(frmConfig &)> runConfig;
    // Shows the SMS settings dialog modally (replaced by tests).
    std::function<void(frmSMSConfig &)> runSmsConfig;
    // Shows the publishing settings dialog modally (replaced by tests).
    std::function<void(frmMqttConfig &)> runMqttConfig;
    cDTU *Modem() const { return m_links.modem; }
    // The modem's lamp: green ready, red stopped, grey while it starts; its tooltip is the latest
    // status line.
    Lamp *SmsLamp() const { return m_spSMS; }

    // The data monitor window, created the first time it is shown.
    frmDebug *DebugWindow() const { return m_debug; }
    void ShowDebugWindow();
    // The history windows (toolbar 5 and 6), one of each, beside the main window.
    frmCurve *ShowCurveWindow();
    frmLogMgr *ShowLogWindow();

    // Toolbar auto-hide rule: shown (true), hidden (false) or left as it is (nothing).
    static std::optional<bool> ToolbarVisibility(QPoint mouse, int toolbarTop, int toolbarHeight, int clientWidth);

signals:
    void aboutRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildToolbar();
    void connectModem();
    void startMonitoring();
    void stopMonitoring();
    void showMonitoring(bool started);
    void openSettings();
    void openSmsSettings();
    void openPublishing();
    void onMouseTimer();
    void onPaneMouseUp(int index, int button, int shift, float x, float y);
    void onPaneDblClick(int index);
    void onPopupCommand(int item);
    void showReading(const StationReading &reading);
    void showPortState(const QString &text, const QColor &colour, const QString &detail);
    void smsStatus(const QString &line);
    void updateMonitorState();

    AppContext &m_ctx;
    iSubclass m_hook;
    std::array<DataPane *, 256> m_panes{};
    QLabel *m_caption;
    Lamp *m_spRx;
    Lamp *m_spTx;
    QLabel *m_labRx;
    QLabel *m_labTx;
    QLabel *m_portState;
    rt::Timer *m_timerPortState; // hides "串口已恢复" after a while
    QToolBar *m_toolbar;
    std::array<QAction *, 10> m_buttons{};
    QMenu *m_popup;
    rt::Timer *m_timerMousePos;
    Lamp *m_spSMS;
    QLabel *m_labSMS;
    bool m_smsDialogOpen = false;
    QLabel *m_monitorState;                    // "监控已停止" while nothing is polled
    QLabel *m_smsState;                        // the modem's last status while it is not ready
    QString m_smsLast;
    MainWindowLinks m_links;
    MonitorService &m_service; // the monitoring this window shows
    std::array<Tool, 10> m_tools{};
    int m_selected = 0;
    QPointer<frmDebug> m_debug;
    QPointer<frmCurve> m_curve;
    QPointer<frmLogMgr> m_log;
};
