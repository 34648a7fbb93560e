#pragma once
// The setup tool's window "main": port choice, one read/write button per sensor setting, auto-find
// of the rate a sensor answers at, and a monitor box with the last request and reply.

#include "runtime/runtime.h"
#include "serial/mscomm.h"
#include "setup_tool/register_protocol.h"

#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <optional>

class SetupLamp : public QWidget {
    Q_OBJECT
public:
    explicit SetupLamp(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(25, 25); }
    uint32_t FillColor() const { return m_bgr; }
    void setFillColor(uint32_t bgr)
    {
        m_bgr = bgr;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    uint32_t m_bgr = SetupProtocol::kLampUnknown;
};

class frmSetup : public QWidget {
    Q_OBJECT
public:
    static QString WebAddress() { return QStringLiteral("http://www.norvane.example/"); }
    static constexpr int kAutoFindTickMs = 300;
    // How long the search stays at a rate: 300 ms, or longer where the block read and its reply
    // need more (below 2400 bit/s), so that a sensor at that rate has time to answer.
    static int AutoFindTickMs(int rate);

    frmSetup(rt::Runtime &runtime, std::unique_ptr<PortDriver> driver, QWidget *parent = nullptr);

    // Where messages go (a message box in the program; tests capture them).
    std::function<void(const QString &text)> message;

    MSComm &Port() { return *m_port; }
    SetupProtocol &Protocol() { return *m_protocol; }
    rt::Timer *Timer2() const { return m_timer2; }
    QPushButton *Button(const char *name) const;
    const QList<int32_t> &BaudList() const { return m_baudList; }

    bool OpenPort(const QString &portName, int rate);
    void ClosePort();
    void SetButtonState();

private:
    QPushButton *addButton(const char *name, const QString &text, QWidget *parent);
    QWidget *addGroup(const QString &title, int x, int y, const QList<QWidget *> &children);
    std::optional<uint8_t> station();
    std::optional<int> number(const QLineEdit *e, int lo, int hi, const QString &what);
    std::optional<int> tenths(const QLineEdit *e, const QString &what);
    void read(uint8_t reg, uint16_t count, uint8_t kind);
    // value is asked for only once the port is known to be open.
    void write(uint8_t reg, const std::function<std::optional<int>()> &value);
    void write(uint8_t reg, int value);
    void autoFind();
    void autoFindTick();
    void tryRate(uint8_t index);
    void sendBlockRead();
    void say(const QString &text);

    rt::Runtime &m_rt;
    MSComm *m_port;
    SetupProtocol *m_protocol;
    rt::Timer *m_timer2;
    QList<int32_t> m_baudList;
    uint8_t m_baudIndex = 0;
    QHash<QString, QPushButton *> m_buttons;
    QComboBox *ComboPort, *Combt, *bt, *LEDMS, *protocol;
    QLineEdit *addr, *TC, *RH, *fhGPRSaddr, *zhsj, *ID, *tadjust, *RHJUST, *SNEDTIME;
    SetupLamp *LEDEN, *autosenden;
    QTextEdit *txtMonitor;
};
