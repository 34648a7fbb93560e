/*
 * Builds the fixed-size setup window for a sensor on a serial line and turns its buttons into
 * register reads and writes through SetupProtocol over an MSComm port. The protocol's fieldText,
 * listIndex and lampColor signals name the control to update, and it is found by object name, so
 * every object name set here is part of that contract. Entries are checked (station address,
 * ranges, tenths) only with the port open and before anything is sent. The automatic search steps
 * Timer2 through m_baudList, reopening the port at each rate and sending a block read, until a
 * reply stops the timer or the list runs out.
 */
#include "setup_tool/frm_setup.h"

#include "core/numeric.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>

#include <algorithm>

namespace {

// Positions are given in twips at 15 per pixel, truncated: px(3135) is 209 and px(855) is 57.
constexpr int px(int twips) { return twips / 15; }

// Command6 sends a list position as the baud code, so this order matters. Index 5 is 9600 and
// index 8 is the 43000 the lists refuse.
const QStringList kRates = {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "57600", "115200"};

QLineEdit *centred(const char *name, const QString &text, QWidget *parent)
{
    auto *e = new QLineEdit(text, parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setAlignment(Qt::AlignCenter);
    return e;
}

// A list the user types into (the port and its rate).
QComboBox *editableCombo(const char *name, const QStringList &entries, const QString &text, QWidget *parent)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(true);
    c->addItems(entries);
    // Index −1 first, so the box shows the given text rather than its first entry; a caller may
    // still pick an index afterwards.
    c->setCurrentIndex(-1);
    c->setEditText(text);
    return c;
}

// A list that only offers its entries: a click anywhere on it opens it, and until something is
// chosen it shows "请选择".
QComboBox *choiceList(const char *name, const QStringList &entries, QWidget *parent)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->addItems(entries);
    // The placeholder shows only while the index is −1, which is why the index is reset after the
    // entries are added.
    c->setPlaceholderText(QStringLiteral("请选择"));
    c->setCurrentIndex(-1);
    return c;
}

} // namespace

void SetupLamp::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // m_bgr keeps red in its low byte and blue in its third byte: 0x0000FF paints red and 0xFF0000
    // paints blue.
    p.setBrush(QColor(m_bgr & 0xFF, (m_bgr >> 8) & 0xFF, (m_bgr >> 16) & 0xFF));
    // One pixel off the right and bottom keeps the ellipse inside the widget's rectangle.
    p.drawEllipse(rect().adjusted(0, 0, -1, -1));
}

QPushButton *frmSetup::addButton(const char *name, const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Button() finds buttons here by the same name and gives null for any name never added.
    m_buttons.insert(QString::fromLatin1(name), b);
    return b;
}

QPushButton *frmSetup::Button(const char *name) const { return m_buttons.value(QString::fromLatin1(name)); }

QWidget *frmSetup::addGroup(const QString &title, int x, int y, const QList<QWidget *> &children)
{
    auto *g = new QGroupBox(title, this);
    // Every group gets the same 209 by 57 pixel size; only its position comes from x and y.
    g->setGeometry(px(x), px(y), px(3135), px(855));
    QFont f = g->font();
    f.setPointSizeF(10.5);
    g->setFont(f);
    auto *l = new QHBoxLayout(g);
    l->setContentsMargins(6, 2, 6, 4);
    l->setSpacing(4);
    // The group is narrower than the style's buttons (80 px each) would make it: buttons are as
    // wide as their text needs, and the value box or list between them takes the rest. A group of
    // buttons only shares its width among them.
    const auto isButton = [](const QWidget *c) { return qobject_cast<const QPushButton *>(c) != nullptr; };
    const auto fixedWidth = [](const QWidget *c) { return c->minimumWidth() == c->maximumWidth(); };
    // For example, the temperature group holds TC (fixed width) and one button, so its button
    // shares the width. The station-address group has a free line edit between two buttons, so
    // those buttons are sized to their text instead.
    const bool buttonsShare = std::all_of(children.begin(), children.end(),
                                          [&](const QWidget *c) { return isButton(c) || fixedWidth(c); });
    for (QWidget *c : children) {
        c->setParent(g);
        if (isButton(c) && !buttonsShare)
            c->setFixedWidth(std::max(40, c->fontMetrics().horizontalAdvance(static_cast<QPushButton *>(c)->text()) + 14));
        else if (!fixedWidth(c))
            c->setSizePolicy(QSizePolicy::Ignored, c->sizePolicy().verticalPolicy());
        // Fixed-width children get no stretch; everything else shares the space left.
        l->addWidget(c, fixedWidth(c) ? 0 : 1);
    }
    return g;
}

frmSetup::frmSetup(rt::Runtime &runtime, std::unique_ptr<PortDriver> driver, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_rt(runtime), m_port(new MSComm(runtime, std::move(driver), this)),
      m_protocol(new SetupProtocol(runtime, *m_port, this)), m_timer2(runtime.createTimer(this))
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("MERO 调试软件 ") + WebAddress());
    // An unplugged adapter: the port is shown closed and the user is told once; a search running
    // on it ends.
    connect(m_port, &MSComm::PortLost, this, [this](const QString &reason) {
        m_timer2->stop();
        m_protocol->AllowMonitor = false;
        SetButtonState();
        say(QStringLiteral("串口已断开，请检查连接后重新打开。\n\n%1").arg(reason));
    });
    // 716 by 541 pixels.
    setFixedSize(px(10740), px(8115));
    setFont(QFont(QStringLiteral("宋体"), 9));

    auto *title = new QLabel(QStringLiteral("MERO12调试软件"), this);
    title->setObjectName(QStringLiteral("Label5"));
    title->setGeometry(px(1200), px(120), px(8175), px(615));
    title->setAlignment(Qt::AlignCenter);
    QFont tf(QStringLiteral("楷体_GB2312"));
    tf.setPointSizeF(27.75);
    tf.setBold(true);
    title->setFont(tf);
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, Qt::blue);
    title->setPalette(tp);

    // 通迅口
    auto *portGroup = new QGroupBox(QStringLiteral("通迅口"), this);
    portGroup->setGeometry(px(240), px(840), px(2535), px(1095));
    QStringList ports;
    for (int i = 1; i <= 20; ++i)
        ports << QStringLiteral("COM%1").arg(i);
    ComboPort = editableCombo("ComboPort", ports, QStringLiteral("COM1"), portGroup);
    // Selects COM1; further on, index 5 of the rate box is 9600.
    ComboPort->setCurrentIndex(0);
    Combt = editableCombo("Combt", kRates, QStringLiteral("9600"), portGroup);
    Combt->setCurrentIndex(5);
    Combt->setToolTip(QStringLiteral("不支持43000"));
    auto *open = addButton("cmdOpenPort", QStringLiteral("打开"), portGroup);
    auto *close = addButton("cmdClosePort", QStringLiteral("关闭"), portGroup);
    ComboPort->setGeometry(8, 18, 80, 22);
    Combt->setGeometry(8, 44, 80, 22);
    open->setGeometry(94, 18, 66, 22);
    close->setGeometry(94, 44, 66, 22);

    auto *find = addButton("Command1", QStringLiteral("自动查找"), this);
    find->setGeometry(px(2880), px(1200), px(1335), px(735));
    find->setToolTip(QStringLiteral("请先关闭串口"));
    auto *stop = addButton("Command4", QStringLiteral("停止"), this);
    stop->setGeometry(px(4320), px(1440), px(855), px(495));
    addButton("Command5", QString(), this)->hide();

    auto *addrLabel = new QLabel(QStringLiteral("站地址"), this);
    addrLabel->setObjectName(QStringLiteral("Label1"));
    addrLabel->move(px(6240), px(1200));
    addr = centred("addr", QStringLiteral("0"), this);
    addr->setGeometry(px(6120), px(1560), 60, 26);
    QFont af = addr->font();
    af.setPointSize(12);
    addr->setFont(af);
    addr->setToolTip(QStringLiteral("为0时为广播地址操作，需指定设备操作时请输入站号"));

    TC = centred("TC", QStringLiteral("当前温度"), this);
    TC->setFixedWidth(px(1695));
    RH = centred("RH", QStringLiteral("当前湿度"), this);
    RH->setFixedWidth(px(1695));
    fhGPRSaddr = centred("fhGPRSaddr", QStringLiteral("1"), this);
    zhsj = centred("zhsj", QStringLiteral("10"), this);
    ID = centred("ID", QString(), this);
    ID->setToolTip(QStringLiteral("不可设置"));
    tadjust = centred("tadjust", QStringLiteral("1"), this);
    RHJUST = centred("RHJUST", QStringLiteral("1"), this);
    SNEDTIME = centred("SNEDTIME", QStringLiteral("10"), this);
    bt = choiceList("bt", kRates, this);
    bt->setToolTip(QStringLiteral("不支持43000"));
    // 43000 is offered greyed out, so that neither the mouse nor the arrow keys stop on it.
    if (auto *m = qobject_cast<QStandardItemModel *>(bt->model()))
        m->item(8)->setEnabled(false);
    LEDMS = choiceList("LEDMS", {QStringLiteral("关闭"), QStringLiteral("模式1"), QStringLiteral("模式2")}, this);
    LEDMS->setToolTip(QStringLiteral("模式1为收到数据就闪，模式2为收到正确数据才闪"));
    protocol = choiceList("protocol", {QStringLiteral("协议1"), QStringLiteral("协议2")}, this);

    addGroup(QStringLiteral("实时温度"), 240, 2160, {TC, addButton("Command8", QStringLiteral("读取"), this)});
    addGroup(QStringLiteral("实时湿度"), 240, 3120, {RH, addButton("Command17", QStringLiteral("读取"), this)});
    addGroup(QStringLiteral("站地址设置"), 240, 4080,
             {addButton("Command21", QStringLiteral("设置"), this), fhGPRSaddr, addButton("Command20", QStringLiteral("读取"), this)});
    addGroup(QStringLiteral("温度更新时间(秒）"), 240, 5040,
             {addButton("Command16", QStringLiteral("设置"), this), zhsj, addButton("Command12", QStringLiteral("读取"), this)});
    auto *setId = addButton("Command28", QStringLiteral("设置"), this);
    setId->setEnabled(false);
    setId->setToolTip(QStringLiteral("不可设置"));
    addGroup(QStringLiteral("设备ID号"), 240, 6000, {setId, ID, addButton("Command29", QStringLiteral("读取"), this)});
    addGroup(QStringLiteral("温度偏移值设置(-12.8-12.7)"), 3600, 2160,
             {addButton("Command3", QStringLiteral("设置"), this), tadjust, addButton("Command2", QStringLiteral("读取"), this)});
    addGroup(QStringLiteral("湿度偏移值设置(-12.8-12.7)"), 3600, 3120,
             {addButton("Command9", QStringLiteral("设置"), this), RHJUST, addButton("Command18", QStringLiteral("读取"), this)});
    addGroup(QStringLiteral("波特率"), 3600, 4080,
             {addButton("Command6", QStringLiteral("设置"), this), bt, addButton("Command7", QStringLiteral("读取"), this)});
    addGroup(QStringLiteral("LED背光灯设置"), 3600, 5040,
             {addButton("Command13", QStringLiteral("打开"), this), addButton("Command14", QStringLiteral("关闭"), this),
              addButton("Command15", QStringLiteral("读取"), this)});
    addGroup(QStringLiteral("通信LED闪模式设置"), 3600, 6000,
             {LEDMS, addButton("Command10", QStringLiteral("设置"), this), addButton("Command11", QStringLiteral("读取"), this)});
    addGroup(QStringLiteral("自动发送功能"), 6960, 2160,
             {addButton("Command19", QStringLiteral("打开"), this), addButton("Command22", QStringLiteral("关闭"), this),
              addButton("Command23", QStringLiteral("读取"), this)});
    addGroup(QStringLiteral("自动发送协议"), 6960, 3120,
             {addButton("Command25", QStringLiteral("设置"), this), protocol, addButton("Command24", QStringLiteral("读取"), this)});
    addGroup(QStringLiteral("自动发送时间间隔（S）"), 6960, 4080,
             {addButton("Command27", QStringLiteral("设置"), this), SNEDTIME, addButton("Command26", QStringLiteral("读取"), this)});

    LEDEN = new SetupLamp(this);
    LEDEN->setObjectName(QStringLiteral("LEDEN"));
    LEDEN->move(px(6840), px(5400));
    autosenden = new SetupLamp(this);
    autosenden->setObjectName(QStringLiteral("autosenden"));
    autosenden->move(px(10200), px(2520));
    LEDEN->raise();
    autosenden->raise();

    txtMonitor = new QTextEdit(this);
    txtMonitor->setObjectName(QStringLiteral("txtMonitor"));
    txtMonitor->setGeometry(px(240), px(7080), px(10275), px(975));
    txtMonitor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtMonitor->setAcceptRichText(false);
    // Tab stops a byte wide, so that a frame's bytes stay on one short line.
    txtMonitor->setTabStopDistance(txtMonitor->fontMetrics().horizontalAdvance(QStringLiteral("000")));
    txtMonitor->setPlainText(QStringLiteral("本软件不支持43000波特率\n自动查找功能只能接一个设备\n"
                                            "站地址为0时为广播地址操作，需指定设备操作时请输入站号\n"
                                            "LED闪模式1为收到数据就闪，模式2为收到正确数据才闪\n"));

    // The protocol's decoded values go to the controls of the same names.
    connect(m_protocol, &SetupProtocol::monitorSet, this,
            [this](const QString &t) { txtMonitor->setPlainText(QString(t).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))); });
    connect(m_protocol, &SetupProtocol::monitorAppend, this, [this](const QString &t) {
        txtMonitor->moveCursor(QTextCursor::End);
        txtMonitor->insertPlainText(QString(t).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    });
    connect(m_protocol, &SetupProtocol::fieldText, this, [this](const QString &control, const QString &text) {
        // A name with no matching child is ignored silently.
        if (auto *e = findChild<QLineEdit *>(control))
            e->setText(text);
    });
    connect(m_protocol, &SetupProtocol::listIndex, this, [this](const QString &control, int index) {
        if (auto *c = findChild<QComboBox *>(control))
            c->setCurrentIndex(index);
    });
    connect(m_protocol, &SetupProtocol::lampColor, this, [this](const QString &control, uint32_t bgr) {
        if (auto *l = findChild<SetupLamp *>(control))
            l->setFillColor(bgr);
    });
    connect(m_protocol, &SetupProtocol::autoFindAnswered, this, [this] { m_timer2->stop(); });

    // 43000 is not supported on the device side: choosing it selects 9600.
    connect(bt, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The greyed entry stops the user; this catches index 8 set from code, such as a listIndex
        // from a device's reply.
        if (index == 8)
            bt->setCurrentIndex(5);
    });

    m_timer2->setObjectName(QStringLiteral("Timer2"));
    m_timer2->setInterval(kAutoFindTickMs);
    connect(m_timer2, &rt::Timer::tick, this, &frmSetup::autoFindTick);

    // A rate box that does not hold a number gives 0 through toInt().
    connect(open, &QPushButton::clicked, this, [this] { OpenPort(ComboPort->currentText(), Combt->currentText().toInt()); });
    connect(close, &QPushButton::clicked, this, &frmSetup::ClosePort);
    connect(find, &QPushButton::clicked, this, &frmSetup::autoFind);
    connect(stop, &QPushButton::clicked, this, [this] { m_timer2->stop(); });
    // The hidden Command5 can still be clicked from code, and its click sends the block read.
    connect(Button("Command5"), &QPushButton::clicked, this, &frmSetup::sendBlockRead);

    const auto on = [this](const char *name, auto fn) { connect(Button(name), &QPushButton::clicked, this, fn); };
    // Each read names a register, a register count and a kind that is handed on to SetupProtocol;
    // only Command29 reads two registers.
    on("Command8", [this] { read(SetupProtocol::RegTemp, 1, 2); });
    on("Command17", [this] { read(SetupProtocol::RegRH, 1, 6); });
    on("Command20", [this] { read(SetupProtocol::RegAddr, 1, 9); });
    // Validators are passed as lambdas, so an entry is checked, and an error shown, only after
    // write() has found the port open.
    on("Command21", [this] { write(SetupProtocol::RegAddr, [this] { return number(fhGPRSaddr, 0, 65535, QStringLiteral("新站地址")); }); });
    on("Command12", [this] { read(SetupProtocol::RegUpdate, 1, 3); });
    on("Command16", [this] { write(SetupProtocol::RegUpdate, [this] { return number(zhsj, 0, 65535, QStringLiteral("温度更新时间")); }); });
    on("Command29", [this] { read(SetupProtocol::RegId, 2, 14); });
    on("Command2", [this] { read(SetupProtocol::RegTOffset, 1, 31); });
    on("Command3", [this] { write(SetupProtocol::RegTOffset, [this] { return tenths(tadjust, QStringLiteral("温度偏移值")); }); });
    on("Command18", [this] { read(SetupProtocol::RegRHOffset, 1, 7); });
    on("Command9", [this] { write(SetupProtocol::RegRHOffset, [this] { return tenths(RHJUST, QStringLiteral("湿度偏移值")); }); });
    on("Command7", [this] { read(SetupProtocol::RegBaud, 1, 10); });
    on("Command6", [this] {
        // The missing choice is reported before the port is looked at, which is the order write()
        // describes. Command10 returns silently instead.
        if (bt->currentIndex() < 0) {
            say(QStringLiteral("请先选择\n"));
            return;
        }
        write(SetupProtocol::RegBaud, bt->currentIndex());
    });
    on("Command15", [this] { read(SetupProtocol::RegLed, 1, 4); });
    on("Command13", [this] { write(SetupProtocol::RegLed, 1); });
    on("Command14", [this] { write(SetupProtocol::RegLed, 0); });
    on("Command11", [this] { read(SetupProtocol::RegFlash, 1, 5); });
    on("Command10", [this] {
        if (LEDMS->currentIndex() >= 0)
            write(SetupProtocol::RegFlash, LEDMS->currentIndex());
    });
    on("Command23", [this] { read(SetupProtocol::RegAutoSend, 1, 11); });
    on("Command19", [this] { write(SetupProtocol::RegAutoSend, 1); });
    on("Command22", [this] { write(SetupProtocol::RegAutoSend, 0); });
    on("Command24", [this] { read(SetupProtocol::RegAutoProtocol, 1, 12); });
    on("Command25", [this] {
        if (protocol->currentIndex() < 0) {
            say(QStringLiteral("请先选择\n"));
            return;
        }
        write(SetupProtocol::RegAutoProtocol, protocol->currentIndex());
    });
    on("Command26", [this] { read(SetupProtocol::RegAutoInterval, 1, 13); });
    on("Command27", [this] { write(SetupProtocol::RegAutoInterval, [this] { return number(SNEDTIME, 0, 255, QStringLiteral("自动发送时间间隔")); }); });

    // Eleven rates, indices 0 to 10. Index 8 is 56000 here but 43000 in kRates, so the search
    // tries 56000 and shows it as edit text.
    m_baudList = SetupProtocol::initArr_Long(QStringLiteral("300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200"));
    SetButtonState();
}

void frmSetup::say(const QString &text)
{
    if (!message)
        return;
    // A message box runs its own event loop: the search waits behind it instead of going on (and
    // stacking further boxes), and resumes when it is closed.
    const bool searching = m_timer2->isEnabled();
    m_timer2->stop();
    message(text);
    if (searching && !m_timer2->isEnabled())
        m_timer2->start();
}

void frmSetup::SetButtonState()
{
    // Only the port name and the open and close buttons follow the port state; the rate box stays
    // editable while open.
    const bool open = m_port->PortOpen();
    ComboPort->setEnabled(!open);
    Button("cmdOpenPort")->setEnabled(!open);
    Button("cmdClosePort")->setEnabled(open);
}

bool frmSetup::OpenPort(const QString &portName, int rate)
{
    m_protocol->AllowMonitor = false;
    // The digits after "COM": "COM12" gives 12, and a rest that is not a number gives 0.
    const int number = portName.mid(3).toInt();
    // The && stops at the first step that fails. A rate of 9600 gives the settings "9600,n,8,1".
    const bool ok = m_port->setCommPort(number) && m_port->setSettings(QStringLiteral("%1,n,8,1").arg(rate)) &&
                    m_port->setPortOpen(true);
    SetButtonState();
    if (!ok) {
        say(QStringLiteral("打开串口出错\n串口号：%1\n\n%2").arg(portName, m_port->LastError()));
        return false;
    }
    // The monitor is switched on only after a successful open.
    m_protocol->AllowMonitor = true;
    return true;
}

void frmSetup::ClosePort()
{
    const bool ok = m_port->setPortOpen(false);
    SetButtonState();
    if (!ok)
        say(QStringLiteral("关闭串口出错"));
}

std::optional<uint8_t> frmSetup::station()
{
    const auto v = toInt32(addr->text());
    // Requires an integer from 0 to 255 that passes isNumericText and has no decimal point, so
    // "3.0" is refused even though it converts.
    if (!v.ok() || v.value < 0 || v.value > 255 || !isNumericText(addr->text()) || addr->text().contains(u'.')) {
        say(QStringLiteral("站地址必须是 0 到 255 之间的整数。"));
        return std::nullopt;
    }
    return static_cast<uint8_t>(v.value);
}

std::optional<int> frmSetup::number(const QLineEdit *e, int lo, int hi, const QString &what)
{
    const auto v = toInt32(e->text());
    // For example, "65536" fails a 0 to 65535 range, and "12.0" fails on its point.
    if (!v.ok() || e->text().contains(u'.') || v.value < lo || v.value > hi) {
        say(QStringLiteral("%1必须是 %2 到 %3 之间的整数。").arg(what).arg(lo).arg(hi));
        return std::nullopt;
    }
    return v.value;
}

std::optional<int> frmSetup::tenths(const QLineEdit *e, const QString &what)
{
    // The sensor holds offsets of -12.8 … 12.7 (as its boxes say): nothing else is sent.
    const std::optional<double> v = parseNumber(e->text());
    // Text that does not parse becomes a NotANumber result, so it fails the check below like an
    // out-of-range value.
    const auto t = v ? toInt16(*v * 10) : Converted<int16_t>{0, ConvError::NotANumber};
    if (!t.ok() || t.value < -128 || t.value > 127) {
        say(QStringLiteral("%1必须是 -12.8 到 12.7 之间的数值。").arg(what));
        return std::nullopt;
    }
    // The 16-bit two's-complement form is returned, so −15 tenths comes back as 65521 (0xFFF1) and
    // is sent unchanged by write().
    return static_cast<uint16_t>(t.value);
}

void frmSetup::read(uint8_t reg, uint16_t count, uint8_t kind)
{
    if (!m_port->PortOpen())
        return; // nothing is sent or shown with the port closed
    if (const auto a = station())
        m_protocol->Read(*a, reg, count, kind);
}

void frmSetup::write(uint8_t reg, const std::function<std::optional<int>()> &value)
{
    // In this order: a list without a choice was said by the caller; then the port (closed: nothing
    // is checked, sent or said); then the entries.
    if (!m_port->PortOpen())
        return;
    const std::optional<int> v = value();
    if (!v)
        return;
    // The station address is checked last, after the entry, so an invalid value is reported first.
    if (const auto a = station())
        m_protocol->Write(*a, reg, static_cast<uint16_t>(*v));
}

void frmSetup::write(uint8_t reg, int value)
{
    // A fixed value always passes, leaving only the port and the station address to check.
    write(reg, [value] { return std::optional<int>(value); });
}

void frmSetup::sendBlockRead()
{
    // Address 0, registers 0x0000-0x0004: temperature, address, update time, baud code, offset.
    m_protocol->Read(0, SetupProtocol::RegTemp, 5, 1);
}

int frmSetup::AutoFindTickMs(int rate)
{
    // Never below kAutoFindTickMs. At slow rates, the tick is the protocol's wait for a
    // five-register read reply plus 100 ms, so a reply can arrive before the next rate is tried.
    return std::max(kAutoFindTickMs, SetupProtocol::exchangeWaitMs(rate, SetupProtocol::readReplyBytes(5)) + 100);
}

void frmSetup::autoFind()
{
    // The fields the block read fills are blanked to a space before the search starts.
    TC->setText(QStringLiteral(" "));
    tadjust->setText(QStringLiteral(" "));
    fhGPRSaddr->setText(QStringLiteral(" "));
    bt->setCurrentIndex(0);
    // The timer is already running during the first try, so an error box from OpenPort pauses it
    // through say() and resumes it afterwards.
    m_timer2->start();
    tryRate(0);
}

void frmSetup::autoFindTick()
{
    // Index 10 is the last of the 11 rates. The tick after it has been tried ends the search, so
    // 300 through 115200 each get one interval.
    if (m_baudIndex >= 10) {
        m_timer2->stop();
        say(QStringLiteral("未找到\n请确定硬件连接是否正常\n"));
        return;
    }
    // The port is closed before the next rate, and tryRate opens it again.
    ClosePort();
    tryRate(m_baudIndex + 1);
}

void frmSetup::tryRate(uint8_t index)
{
    m_baudIndex = index;
    // value() gives 0 for an index outside the list.
    const int rate = m_baudList.value(index);
    m_timer2->setInterval(AutoFindTickMs(rate)); // from now: the wait below is part of it
    OpenPort(ComboPort->currentText(), rate);
    // The rate list shows the rate the port is open at (the one tried, or the one it was already
    // open at), whether the search ends by an answer, by "停止" or by finding nothing, so that
    // closing and opening the port again keeps that rate.
    const QString text = QString::number(m_port->PortOpen() ? m_port->Rate() : rate);
    const int at = Combt->findText(text);
    if (at >= 0)
        Combt->setCurrentIndex(at);
    else
        Combt->setEditText(text); // 56000 has no entry
    // The block read is sent at the rate just opened; an answer stops Timer2 through
    // autoFindAnswered.
    sendBlockRead();
    txtMonitor->moveCursor(QTextCursor::End);
    // Each attempt adds one line to the monitor, ending in a tab before the newline.
    txtMonitor->insertPlainText(QStringLiteral("使用%1波特率连接\t\n").arg(rate));
}
