/*
 * Edits the program settings in a dialog for both editions, keeping a working copy in its widgets
 * and members until it is confirmed. The constructor lays out the groups, one column for lite and
 * three for the monitor, wires the buttons and calls load to fill the lists and fields. Confirming
 * runs Validate and stores the port and rate list positions in the per-user store. It then copies
 * the fields into the AppContext settings and saves the settings file. The address buttons and
 * auto-detection take the RS485 bus through the StationAddressTool or a scan port, and unload
 * gives them up once when the dialog ends.
 */
#include "config_ui/frm_config.h"

#include "widgets/window_utils.h"

#include "core/numeric.h"
#include "core/program_settings.h"
#include "protocol/auto_comm.h"
#include "history/db.h"
#include "protocol/frames.h"
#include "serial/ccomm.h"

#include <QCloseEvent>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// The rates offered in the list, in this order; load splits the text into numbers.
const QString kBaudList = QStringLiteral("300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200");
// Where the list positions of the port and rate are kept in the per-user store.
const QString kStoreSection = QStringLiteral("Config");
const QString kStorePort = QStringLiteral("ComPort");
const QString kStoreRate = QStringLiteral("Baudrate");

QPushButton *button(const char *name, const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QGroupBox *group(const QString &title, QWidget *parent, QLayout *layout)
{
    auto *g = new QGroupBox(title, parent);
    g->setLayout(layout);
    return g;
}

// The labelled fields of a group, perRow label-field pairs to a row. A field without a label (a
// button) takes the place of a whole pair.
struct Field {
    QString label;
    QWidget *widget;
};

// Field i goes to row i / perRow and to the column pair starting at (i % perRow) × 2. With perRow
// 3, the third field (i = 2) lands on row 0 in columns 4 and 5, and a fourth would start row 1.
// Only the field columns stretch, so labels keep their natural width.
QGridLayout *fieldGrid(std::initializer_list<Field> fields, int perRow)
{
    auto *grid = new QGridLayout;
    int i = 0;
    for (const Field &f : fields) {
        const int row = i / perRow;
        const int col = i % perRow * 2;
        if (f.label.isEmpty()) {
            grid->addWidget(f.widget, row, col, 1, 2);
        } else {
            // The label gets the field's parent, so it lives in the same widget.
            grid->addWidget(new QLabel(f.label, f.widget->parentWidget()), row, col);
            grid->addWidget(f.widget, row, col + 1);
        }
        ++i;
    }
    for (int c = 0; c < perRow; ++c)
        grid->setColumnStretch(c * 2 + 1, 1);
    // (i + perRow − 1) / perRow is the first empty row. For example, seven fields one to a row
    // give row 7, and four fields two to a row give row 2.
    grid->setRowStretch((i + perRow - 1) / perRow, 1); // height to spare stays below the fields
    return grid;
}

QWidget *withUnit(QLineEdit *e, const QString &unit, QWidget *parent)
{
    // The edit and its unit share a container without margins, so the pair lines up with plain
    // fields in the grid.
    auto *w = new QWidget(parent);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(e);
    l->addWidget(new QLabel(unit, w));
    return w;
}

// 语音报警设置 (the monitor's only): present, without behaviour.
QGroupBox *speechGroup(QWidget *parent)
{
    auto *speech = new QGridLayout;
    auto *ttsState = new QLabel(QStringLiteral("语音引擎状态:"), parent);
    ttsState->setObjectName(QStringLiteral("lbTTSState"));
    auto *voices = new QComboBox(parent);
    voices->setObjectName(QStringLiteral("Combo1"));
    auto *speed = new QSlider(Qt::Horizontal, parent);
    speed->setObjectName(QStringLiteral("Slider1"));
    auto *volume = new QSlider(Qt::Horizontal, parent);
    volume->setObjectName(QStringLiteral("Slider2"));
    auto *listen = button("Command1", QStringLiteral("试听"), parent);
    auto *tabs = new QTabBar(parent);
    tabs->setObjectName(QStringLiteral("TabStrip1"));
    tabs->addTab(QStringLiteral("温度超限"));
    tabs->addTab(QStringLiteral("湿度超限"));
    auto *smsText = new QTextEdit(parent);
    smsText->setObjectName(QStringLiteral("txtSMS"));
    smsText->setMaximumHeight(40);
    speech->addWidget(ttsState, 0, 0, 1, 2);
    speech->addWidget(new QLabel(QStringLiteral("当前语音库:"), parent), 1, 0);
    speech->addWidget(voices, 1, 1);
    speech->addWidget(new QLabel(QStringLiteral("朗读速度 慢—快"), parent), 2, 0);
    speech->addWidget(speed, 2, 1);
    speech->addWidget(new QLabel(QStringLiteral("朗读音量 低—高"), parent), 3, 0);
    speech->addWidget(volume, 3, 1);
    speech->addWidget(tabs, 4, 0, 1, 2);
    speech->addWidget(smsText, 5, 0, 1, 2);
    speech->addWidget(new QLabel(QStringLiteral("点击插入转义符：设备号[ID] 温度[T]"), parent), 6, 0, 1, 2);
    speech->addWidget(listen, 7, 1);
    // Every interactive control is disabled; only the labels stay enabled.
    for (QWidget *w : {static_cast<QWidget *>(voices), static_cast<QWidget *>(speed), static_cast<QWidget *>(volume),
                       static_cast<QWidget *>(listen), static_cast<QWidget *>(tabs), static_cast<QWidget *>(smsText)})
        w->setEnabled(false);
    return group(QStringLiteral("语音报警设置"), parent, speech);
}

// The position of a list entry kept in the per-user store, or -1 when the store has none that
// names an entry of the list.
int storedPosition(const ProgramSettingsStore &store, const QString &key, const QComboBox *list)
{
    bool ok = false;
    const int pos = store.GetSetting(kStoreSection, key).toInt(&ok);
    // A stored text that is not a number, is negative, or is past the end of the list gives -1.
    // For example, a stored 20 against the 16 port entries gives -1.
    return ok && pos >= 0 && pos < list->count() ? pos : -1;
}

} // namespace

QLineEdit *frmConfig::edit(const char *name, const QString &text)
{
    auto *e = new QLineEdit(text, this);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

frmConfig::frmConfig(AppContext &ctx, MonitorService &service, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_ctx(ctx), m_addressTool(service), m_port(new QComboBox(this)), m_baud(new QComboBox(this))
{
    const bool lite = m_ctx.lite();
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("软件配置"));
    if (lite)
        setFixedSize(5175 / 15, 7395 / 15);
    else
        setFixedSize(10365 / 15, 7725 / 15);
    m_port->setObjectName(QStringLiteral("cbCommPort"));
    m_baud->setObjectName(QStringLiteral("cbBaudrate"));
    m_caption = edit("txtCaption");
    m_start = edit("txtStartAddr");
    m_end = edit("txtEndAddr");
    m_delay = edit("txtDelayTime");
    m_overtime = edit("txtOvertime");
    m_width = edit("txtWidth");
    m_height = edit("txtHeight");
    m_font = edit("txtFont");
    m_recInterval = edit("txtRecInterval");
    m_addr = edit("txtAddr", QStringLiteral("1"));
    QFont big = m_addr->font();
    big.setPointSize(lite ? 16 : 20);
    big.setBold(true);
    m_addr->setFont(big);
    m_addr->setAlignment(Qt::AlignCenter);

    // The monitor's groups are forms of one field to a row; the lite edition's narrow column puts
    // two (three for the port) side by side.
    const int perRow = lite ? 2 : 1;
    auto *autoDetect = button("cmdAutoDetect", QStringLiteral("自动检测"), this);
    // At three to a row in lite, the port, the rate and the auto-detect button share one row; in
    // the monitor each has a row of its own.
    auto *comForm = fieldGrid({{QStringLiteral("COM口"), m_port}, {QStringLiteral("波特率"), m_baud}, {{}, autoDetect}},
                              lite ? 3 : 1);
    auto *appForm = fieldGrid({{QStringLiteral("软件标题"), m_caption}}, 1);
    auto *recvForm = fieldGrid({{QStringLiteral("开始站号"), m_start},
                                {QStringLiteral("结束站号"), m_end},
                                {QStringLiteral("接收间隔"), withUnit(m_delay, QStringLiteral("ms"), this)},
                                {QStringLiteral("超时时间"), withUnit(m_overtime, QStringLiteral("ms"), this)}},
                               perRow);
    auto *setFont = button("cmdSetFont", QStringLiteral("<"), this);
    auto *fontRow = new QWidget(this);
    auto *fontLayout = new QHBoxLayout(fontRow);
    fontLayout->setContentsMargins(0, 0, 0, 0);
    fontLayout->addWidget(m_font);
    fontLayout->addWidget(setFont);
    auto *setMaxMin = button("cmdSetMaxMin", QStringLiteral("标题与上下限设置>>"), this);
    auto *paneForm = fieldGrid({{QStringLiteral("宽度"), withUnit(m_width, QStringLiteral("像素"), this)},
                                {QStringLiteral("高度"), withUnit(m_height, QStringLiteral("像素"), this)},
                                {QStringLiteral("字体"), fontRow},
                                {{}, setMaxMin}},
                               perRow);
    // 数据记录设置: the database (the monitor's only) and the record interval.
    auto *recInterval = withUnit(m_recInterval, QStringLiteral("秒"), this);
    QGridLayout *recForm = nullptr;
    QPushButton *testConn = nullptr;
    if (lite) {
        recForm = fieldGrid({{QStringLiteral("记录间隔"), recInterval}}, 1);
    } else {
        // The database widgets are created only in the monitor edition. load, Validate,
        // cmdSave_Click and cmdTestConn_Click check the edition before touching them.
        m_driver = new QComboBox(this);
        m_driver->setObjectName(QStringLiteral("cbDBDriver"));
        m_host = edit("txtDBHost");
        m_dbName = edit("txtDBName");
        m_user = edit("txtDBUser");
        m_pwd = edit("txtDBPwd");
        // The password is masked in the box but held in plain text in the settings.
        m_pwd->setEchoMode(QLineEdit::Password);
        testConn = button("cmdTestConn", QStringLiteral("测试连接"), this);
        recForm = fieldGrid({{QStringLiteral("目标服务器"), m_host},
                             {QStringLiteral("目标数据库"), m_dbName},
                             {QStringLiteral("用户名"), m_user},
                             {QStringLiteral("密码"), m_pwd},
                             {QStringLiteral("数据库驱动"), m_driver},
                             {QStringLiteral("记录间隔"), recInterval},
                             {{}, testConn}},
                            1);
    }
    // 设备站号设置
    auto *warning = new QLabel(QStringLiteral("注意！！本功能是针对忘记站号时的广播式统一设置。\n"
                                              "所以只要连接到485总线的设备,无论原来的站号是多少，都会被设置。\n"
                                              "因此使用本功能时，请确保只连接了一个设备。"),
                               this);
    warning->setObjectName(QStringLiteral("Label9"));
    warning->setWordWrap(true);
    warning->setAutoFillBackground(true);
    QPalette wp = warning->palette();
    wp.setColor(QPalette::Window, Qt::black);
    wp.setColor(QPalette::WindowText, QColor(192, 255, 255));
    warning->setPalette(wp);
    auto *readAddr = button("cmdReadAddr", QStringLiteral("读取"), this);
    auto *setAddr = button("cmdSetAddr", QStringLiteral("设置"), this);
    auto *addrLayout = new QGridLayout;
    addrLayout->addWidget(warning, 0, 0, 1, 3);
    addrLayout->addWidget(m_addr, 1, 0);
    addrLayout->addWidget(readAddr, 1, 1);
    addrLayout->addWidget(setAddr, 1, 2);

    auto *save = button("cmdSave", QStringLiteral("确定"), this);
    auto *close = button("cmdClose", QStringLiteral("取消"), this);

    // Texts that must show whole: the font's and the caption's boxes fit their usual values.
    m_font->setMinimumWidth(m_font->fontMetrics().horizontalAdvance(QStringLiteral("Consolas")) + 16);
    m_caption->setMinimumWidth(m_caption->fontMetrics().horizontalAdvance(QStringLiteral("MERO数据监控系统")) + 16);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(close);
    auto *com = group(QStringLiteral("COM通讯口设置"), this, comForm);
    auto *app = group(QStringLiteral("软件设置"), this, appForm);
    auto *recv = group(QStringLiteral("数据接收设置"), this, recvForm);
    auto *pane = group(QStringLiteral("显示面板设置"), this, paneForm);
    auto *rec = group(QStringLiteral("数据记录设置"), this, recForm);
    auto *addrTool = group(QStringLiteral("设备站号设置"), this, addrLayout);
    if (lite) {
        // One column, top to bottom, spaced closely so that the six groups fit its height.
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(6, 6, 6, 6);
        column->setSpacing(4);
        // Buttons in a row of fields are as wide as their text needs, not the style's usual width.
        for (QPushButton *b : {autoDetect, setFont})
            b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 24);
        for (QGroupBox *g : {com, app, recv, rec, pane, addrTool}) {
            g->layout()->setContentsMargins(6, 2, 6, 4);
            if (auto *grid = qobject_cast<QGridLayout *>(g->layout())) {
                grid->setHorizontalSpacing(4);
                grid->setVerticalSpacing(3);
            }
            column->addWidget(g);
        }
        column->addStretch();
        column->addLayout(buttons);
    } else {
        auto *left = new QVBoxLayout;
        for (QGroupBox *g : {com, app, recv, pane})
            left->addWidget(g);
        left->addStretch();
        // The address tool spans the two right-hand columns, so that its warning reads in three lines.
        auto *grid = new QGridLayout(this);
        // The left column spans rows 0 to 2. Row 1, holding the address tool, takes the spare
        // height, so the buttons in row 2 sit at the bottom.
        grid->addLayout(left, 0, 0, 3, 1);
        grid->addWidget(rec, 0, 1);
        grid->addWidget(speechGroup(this), 0, 2);
        grid->addWidget(addrTool, 1, 1, 1, 2);
        grid->addLayout(buttons, 2, 1, 1, 2);
        grid->setRowStretch(1, 1);
    }
    UseOkAsDefault(this, save);

    connect(save, &QPushButton::clicked, this, &frmConfig::cmdSave_Click);
    connect(close, &QPushButton::clicked, this, &frmConfig::cmdClose_Click);
    connect(readAddr, &QPushButton::clicked, this, &frmConfig::cmdReadAddr_Click);
    connect(setAddr, &QPushButton::clicked, this, &frmConfig::cmdSetAddr_Click);
    if (testConn)
        connect(testConn, &QPushButton::clicked, this, &frmConfig::cmdTestConn_Click);
    connect(setFont, &QPushButton::clicked, this, &frmConfig::cmdSetFont_Click);
    connect(setMaxMin, &QPushButton::clicked, this, &frmConfig::cmdSetMaxMin_Click);
    // The lite edition has no auto-detection: its button is there without an action.
    if (!lite)
        connect(autoDetect, &QPushButton::clicked, this, &frmConfig::cmdAutoDetect_Click);

    // The chooser's starting font is read before exec, so the caller can compare it with the
    // chosen one and keep what the user left alone. Cancelling gives no value. chooseFont and
    // runLimits are members that can be replaced, and their callers check them before use.
    chooseFont = [this](const QFont &initial) -> std::optional<FontChoice> {
        QFontDialog dlg(initial, this);
        const QFont shown = dlg.currentFont();
        if (dlg.exec() != QDialog::Accepted)
            return std::nullopt;
        return FontChoice{shown, dlg.selectedFont()};
    };
    runLimits = [](frmSetLimit &dlg) { dlg.exec(); };

    load();
}

// unload is guarded by m_unloaded, so it does its work once whether reached from a button, a close
// or destruction.
frmConfig::~frmConfig() { unload(); }

void frmConfig::load()
{
    const Settings &s = m_ctx.settings;
    // The port list is always COM1 to COM16, so list position p is port p + 1. cmdSave_Click reads
    // the number back from the text after "COM".
    for (int i = 1; i <= 16; ++i)
        m_port->addItem(QStringLiteral("COM%1").arg(i));
    for (int32_t rate : SplitToLongs(kBaudList))
        m_baud->addItem(QString::number(rate));

    if (!m_ctx.lite()) {
        // A warning from listing the drivers is shown as a message when a message function is set.
        cDB lister([this](const QString &w) {
            if (m_ctx.message)
                m_ctx.message(QStringLiteral("警告"), w, AppContext::MessageIcon::Information);
        });
        m_driver->addItems(lister.GetDBDriverList());
        // A stored driver that is not installed here stays choosable, so confirming keeps it.
        if (!s.DBDriver.isEmpty() && m_driver->findText(s.DBDriver) < 0)
            m_driver->addItem(s.DBDriver);
        // An empty stored driver finds no entry, so index -1 leaves no driver selected.
        m_driver->setCurrentIndex(m_driver->findText(s.DBDriver));
        m_host->setText(s.DBHost);
        m_dbName->setText(s.DBName);
        m_user->setText(s.DBUser);
        m_pwd->setText(s.DBPwd);
    }

    m_caption->setText(s.MainCaption);
    // The lists show the configured port and rate. The lite edition starts them at the positions
    // kept in the per-user store when the dialog was last confirmed; where the store has no
    // position, or one that names no entry (the first opening, a store edited by hand), the entry
    // comes from the settings, so that confirming an untouched dialog never moves the bus to
    // another port or rate.
    int port = -1;
    int rate = -1;
    if (m_ctx.lite()) {
        const ProgramSettingsStore store(m_ctx.programName, m_ctx.programSettingsFile);
        port = storedPosition(store, kStorePort, m_port);
        rate = storedPosition(store, kStoreRate, m_baud);
    }
    // Examples: a stored port position 2 shows COM3; with no stored position and ComPort 5, "COM5"
    // is chosen. A configured port outside 1 to 16, or a rate not in the list, finds nothing and
    // leaves that list without a selection, which Validate refuses.
    m_port->setCurrentIndex(port >= 0 ? port : m_port->findText(QStringLiteral("COM%1").arg(s.ComPort)));
    m_baud->setCurrentIndex(rate >= 0 ? rate : m_baud->findText(QString::number(s.Baudrate)));
    m_recInterval->setText(QString::number(s.RecInterval));
    m_width->setText(QString::number(s.PaneWidth));
    m_height->setText(QString::number(s.PaneHeight));
    m_font->setText(s.FontName);
    m_start->setText(QString::number(s.StartAddr));
    m_end->setText(QString::number(s.EndAddr));
    m_delay->setText(QString::number(s.DelayTime));
    m_overtime->setText(QString::number(s.Overtime));
    m_bold = s.FontBold;
    m_italic = s.FontItalic;
    m_size = s.FontSize;
    // m_arrays holds copies of the per-station captions and limits. The limits dialog edits these
    // copies, and only cmdSave_Click writes them back into the settings.
    m_arrays = {s.Caption, s.TempMax, s.TempMin, s.RHMax, s.RHMin, s.SMSTempMax, s.SMSTempMin, s.SMSRHMax, s.SMSRHMin};
    // Each address the tool reads is written into the address box. load runs once per dialog, so
    // there is one such connection, and unload removes it.
    connect(&m_addressTool, &StationAddressTool::AddressRead, this, [this](int addr) { m_addr->setText(QString::number(addr)); });
}

// The fields are checked in order, and the first failure's message is returned; an empty text
// means all passed. Numbers must parse through toInt16 and lie in their range. For example, start
// 10 and end 5 each pass their own check but fail the order check.
QString frmConfig::Validate() const
{
    const auto whole = [](const QLineEdit *e, int lo, int hi) {
        const auto v = toInt16(e->text());
        return v.ok() && v.value >= lo && v.value <= hi;
    };
    if (m_port->currentIndex() < 0)
        return QStringLiteral("请选择COM口。");
    if (m_baud->currentIndex() < 0)
        return QStringLiteral("请选择波特率。");
    if (!whole(m_start, 1, 255))
        return QStringLiteral("开始站号必须是 1 到 255 之间的整数。");
    if (!whole(m_end, 1, 255))
        return QStringLiteral("结束站号必须是 1 到 255 之间的整数。");
    // Both texts have already passed their range checks, so their values are valid here.
    if (toInt16(m_start->text()).value > toInt16(m_end->text()).value)
        return QStringLiteral("开始站号不能大于结束站号。");
    if (!whole(m_delay, 1, 32767))
        return QStringLiteral("接收间隔必须是 1 到 32767 之间的整数（毫秒）。");
    if (!whole(m_overtime, 1, 32767))
        return QStringLiteral("超时时间必须是 1 到 32767 之间的整数（毫秒）。");
    if (!whole(m_width, 1, 32767))
        return QStringLiteral("面板宽度必须是 1 到 32767 之间的整数（像素）。");
    if (!whole(m_height, 1, 32767))
        return QStringLiteral("面板高度必须是 1 到 32767 之间的整数（像素）。");
    if (!whole(m_recInterval, 1, 32767))
        return QStringLiteral("记录间隔必须是 1 到 32767 之间的整数（秒）。");
    if (m_ctx.lite())
        return {};
    // The database fields come last and only in the monitor edition. RefusedField gives the name
    // of the field cDB refuses, or an empty text.
    const QString refused = cDB::RefusedField(
        {m_driver->currentText(), m_host->text(), m_dbName->text(), m_user->text(), m_pwd->text()});
    if (!refused.isEmpty())
        return cDB::RefusedMessage(refused);
    return {};
}

void frmConfig::cmdSave_Click()
{
    const QString invalid = Validate();
    // While Validate reports a problem, nothing is stored and the dialog stays open.
    if (!invalid.isEmpty()) {
        if (m_ctx.message)
            m_ctx.message(QStringLiteral("错误"), invalid, AppContext::MessageIcon::Warning);
        return;
    }
    ProgramSettingsStore store(m_ctx.programName, m_ctx.programSettingsFile);
    // The list positions go to the per-user store, which the lite edition's load reads to reopen
    // at the same entries.
    store.SaveSetting(kStoreSection, kStorePort, QString::number(m_port->currentIndex()));
    store.SaveSetting(kStoreSection, kStoreRate, QString::number(m_baud->currentIndex()));

    Settings &s = m_ctx.settings;
    s.MainCaption = m_caption->text();
    // mid(3) drops "COM", so "COM12" gives 12.
    s.ComPort = m_port->currentText().mid(3).toInt();
    s.Baudrate = m_baud->currentText().toInt();
    // The toInt16 values are taken without a second check, since Validate has just accepted each
    // one.
    s.StartAddr = toInt16(m_start->text()).value;
    s.EndAddr = toInt16(m_end->text()).value;
    s.RecInterval = toInt16(m_recInterval->text()).value;
    s.PaneWidth = toInt16(m_width->text()).value;
    s.PaneHeight = toInt16(m_height->text()).value;
    s.FontName = m_font->text();
    s.FontBold = m_bold;
    s.FontItalic = m_italic;
    s.FontSize = m_size;
    s.DelayTime = toInt16(m_delay->text()).value;
    s.Overtime = toInt16(m_overtime->text()).value;
    s.Caption = m_arrays.Caption;
    s.TempMax = m_arrays.TempMax;
    s.TempMin = m_arrays.TempMin;
    // The database fields and the humidity and SMS limits are written only in the monitor edition;
    // lite leaves those settings as they were.
    if (!m_ctx.lite()) {
        s.DBDriver = m_driver->currentText();
        s.DBHost = m_host->text();
        s.DBName = m_dbName->text();
        s.DBUser = m_user->text();
        s.DBPwd = m_pwd->text();
        // The connection text is rebuilt from the five database fields each time the dialog is
        // confirmed.
        s.ConnectString = cDB::BuildConnectString(s.DBDriver, s.DBHost, s.DBName, s.DBUser, s.DBPwd);
        s.RHMax = m_arrays.RHMax;
        s.RHMin = m_arrays.RHMin;
        s.SMSTempMax = m_arrays.SMSTempMax;
        s.SMSTempMin = m_arrays.SMSTempMin;
        s.SMSRHMax = m_arrays.SMSRHMax;
        s.SMSRHMin = m_arrays.SMSRHMin;
    }
    // The file is saved, and the dialog then ends as the cancel button ends it.
    m_ctx.settingsFile.SaveSettings();
    cmdClose_Click();
}

void frmConfig::cmdClose_Click()
{
    // Both buttons end with accept(); unload runs first, giving up the bus and any scan.
    unload();
    accept();
}

void frmConfig::closeEvent(QCloseEvent *event)
{
    // Closing through the title bar also gives up the bus before the dialog closes.
    unload();
    QDialog::closeEvent(event);
}

void frmConfig::unload()
{
    // Only the first call acts; later calls from closing, cancelling or the destructor return
    // here.
    if (m_unloaded)
        return;
    m_unloaded = true;
    // A scan port exists only after auto-detection has run. It is closed, and the scanner is given
    // no port, probe or timer, so the scan stops with the dialog.
    if (m_scanComm) {
        m_scanComm->CloseComm();
        if (m_ctx.autoComm)
            m_ctx.autoComm->InitComm(nullptr, nullptr, {}); // the scan ends with the dialog
    }
    m_addressTool.Release();
    // Disconnecting stops any late address read from reaching the address box.
    disconnect(&m_addressTool, nullptr, this, nullptr);
}

bool frmConfig::takeBus()
{
    // While monitoring runs, the user must agree to stop it. With no ask function set, the answer
    // counts as no and the bus is not taken.
    if (m_addressTool.MonitoringRuns() &&
        !(m_ctx.ask && m_ctx.ask(m_ctx.title, QStringLiteral("软件正在工作，继续操作需要停止工作状态。\n继续吗？"))))
        return false;
    m_addressTool.TakeBus();
    return true;
}

bool frmConfig::openBusPort()
{
    // The port and rate come from the lists as they stand, not from the saved settings. A result
    // of 0 means the port opened.
    const int32_t r = m_addressTool.OpenPort(m_port->currentText().mid(3).toInt(), m_baud->currentText().toInt());
    if (r == 0)
        return true;
    // The port's own description follows when it has one (not for a rate it does not offer).
    const QString detail = r == 1 ? m_addressTool.LastError() : QString();
    if (m_ctx.message)
        m_ctx.message(QStringLiteral("错误"), QStringLiteral("串口打开失败！错误信息：\n") + detail,
                      AppContext::MessageIcon::Information);
    return false;
}

void frmConfig::cmdReadAddr_Click()
{
    // The address is read only once the bus is taken and the chosen port opened; otherwise only
    // the messages appear.
    if (!takeBus() || !openBusPort())
        return;
    m_addressTool.ReadAddress();
}

void frmConfig::cmdSetAddr_Click()
{
    // The address is checked before the bus is taken, so a bad entry never stops monitoring.
    const auto addr = toInt16(m_addr->text());
    if (!addr.ok() || addr.value < 1 || addr.value > 255) {
        if (m_ctx.message)
            m_ctx.message(QStringLiteral("错误"), QStringLiteral("站号必须是 1 到 255 之间的整数。"),
                          AppContext::MessageIcon::Warning);
        return;
    }
    if (!takeBus() || !openBusPort())
        return;
    m_addressTool.SetAddress(addr.value);
}

void frmConfig::cmdTestConn_Click()
{
    if (m_ctx.lite())
        return; // no database in the lite edition
    // The template's placeholders are replaced with the fields as they stand, so unsaved entries
    // are what gets tested, and nothing is stored.
    QString text = ConnectTemplate();
    text.replace(QStringLiteral("[ProviderName]"), m_driver->currentText());
    text.replace(QStringLiteral("[DataSource]"), m_host->text());
    text.replace(QStringLiteral("[initDB]"), m_dbName->text());
    text.replace(QStringLiteral("[Username]"), m_user->text());
    text.replace(QStringLiteral("[Password]"), m_pwd->text());
    cDB db([this](const QString &w) {
        if (m_ctx.message)
            m_ctx.message(QStringLiteral("警告"), w, AppContext::MessageIcon::Information);
    });
    // Only a result of 1 counts as success. On failure, cDB's last error is appended when it has
    // one. The connection is closed afterwards either way.
    const int32_t r = db.ConnectDB(text);
    if (m_ctx.message) {
        if (r == 1)
            m_ctx.message(QStringLiteral("测试成功"), QStringLiteral("数据库连接成功!"), AppContext::MessageIcon::Information);
        else
            m_ctx.message(QStringLiteral("测试失败"),
                          db.LastError().isEmpty() ? QStringLiteral("数据库连接失败!")
                                                   : QStringLiteral("数据库连接失败!\n\n") + db.LastError(),
                          AppContext::MessageIcon::Information);
    }
    db.DisconnectDB();
}

void frmConfig::cmdSetFont_Click()
{
    QFont initial(m_font->text());
    initial.setBold(m_bold);
    initial.setItalic(m_italic);
    // The chooser starts from the stored face, weight, slant and size; a stored size of 0 or less
    // starts it at 1 point.
    initial.setPointSize(m_size > 0 ? m_size : 1);
    const std::optional<FontChoice> choice = chooseFont ? chooseFont(initial) : std::nullopt;
    if (!choice)
        return; // cancelled: nothing changes
    // Only what the user changed in the chooser is taken: a stored face the chooser could not show
    // (not installed here) stays when the user just presses OK.
    const QFont &shown = choice->shown;
    const QFont &chosen = choice->chosen;
    if (chosen.family() != shown.family())
        m_font->setText(chosen.family());
    if (chosen.bold() != shown.bold())
        m_bold = chosen.bold();
    if (chosen.italic() != shown.italic())
        m_italic = chosen.italic();
    if (chosen.pointSizeF() != shown.pointSizeF())
        m_size = static_cast<int>(roundHalfEven(chosen.pointSizeF()));
}

void frmConfig::cmdSetMaxMin_Click()
{
    // The limits dialog takes the station range from the saved settings, not from the unsaved
    // fields here. It edits a copy of m_arrays, which is replaced only when isOK is set.
    frmSetLimit dlg(m_ctx.settings.StartAddr, m_ctx.settings.EndAddr, [this](const QString &text) {
        if (m_ctx.message)
            m_ctx.message(m_ctx.title, text, AppContext::MessageIcon::Information);
    }, m_ctx.edition, this);
    dlg.SetValue(m_arrays);
    if (runLimits)
        runLimits(dlg);
    if (dlg.isOK)
        dlg.GetValue(m_arrays);
}

void frmConfig::cmdAutoDetect_Click()
{
    cAutoComm *ac = m_ctx.autoComm;
    // Without an auto-detector (the lite edition), or when the user declines to stop monitoring,
    // nothing happens.
    if (!ac || !takeBus())
        return; // a scan already running starts over (InitComm resets it)
    m_ctx.device.CloseComm();
    if (showDebug)
        showDebug();
    // One scan port is made per dialog and reused by later scans. The dialog owns it, and it gets
    // a timer of its own. When portDrivers is empty, no driver is passed.
    if (!m_scanComm) {
        m_scanComm = new cComm(m_ctx.runtime, m_ctx.portDrivers ? m_ctx.portDrivers() : nullptr, this);
        m_scanComm->InitObject(m_ctx.runtime.createTimer(m_scanComm));
    }
    // The hex text is turned into bytes and extended by two zero bytes, and FillCRC is then
    // applied to the whole array. The result is the probe handed to the scanner.
    QByteArray probe = GetByteArrForHexString(QStringLiteral("00 03 00 01 00 01"));
    probe.append(2, '\0');
    FillCRC(probe);
    ac->InitComm(m_scanComm, m_ctx.runtime.createTimer(m_scanComm), probe);
    // Earlier connections from the scanner to the scan port are removed, so repeated runs keep a
    // single reply handler.
    disconnect(ac, nullptr, m_scanComm, nullptr);
    // Only a reply with a good CRC counts: its port and rate are chosen in the lists. Noise at a
    // wrong rate lets the scan go on.
    connect(ac, &cAutoComm::RecvData, m_scanComm, [this, ac](const QByteArray &bytes, bool &isContinue) {
        isContinue = !CheckFrameCRC(bytes);
        if (isContinue)
            return;
        // The found port and rate are chosen in the lists. A port or rate that the lists do not
        // hold leaves that list without a selection.
        m_port->setCurrentIndex(m_port->findText(QStringLiteral("COM%1").arg(ac->ComPort())));
        m_baud->setCurrentIndex(m_baud->findText(QString::number(ac->Baudrate())));
    });
    ac->StartAutoDetect();
}
