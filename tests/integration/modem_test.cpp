// thsim's GSM modem as a real process: a host sends an SMS over the pseudo-terminal with the AT
// commands the monitor uses, and the simulator reports the message. Real time: assertions are about
// what happened, with generous deadlines.

#include "support/sim_process.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The host's end of the modem's line: raw, read without blocking.
class Terminal {
public:
    explicit Terminal(const QString &path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        if (m_fd < 0)
            return;
        termios t{};
        tcgetattr(m_fd, &t);
        cfmakeraw(&t);
        tcsetattr(m_fd, TCSANOW, &t);
    }
    ~Terminal()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    bool write(const QByteArray &bytes) const
    {
        return ::write(m_fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    }
    // The next `count` bytes the modem sends, or fewer when they do not come within timeoutMs.
    QByteArray read(qsizetype count, int timeoutMs)
    {
        waitFor(
            [&] {
                char buf[256];
                ssize_t n = 0;
                while ((n = ::read(m_fd, buf, sizeof buf)) > 0)
                    m_received.append(buf, n);
                return m_received.size() >= count;
            },
            timeoutMs);
        const QByteArray bytes = m_received.left(count);
        m_received.remove(0, bytes.size());
        return bytes;
    }

private:
    int m_fd = -1;
    QByteArray m_received;
};

} // namespace

TEST(ModemProcess, SendsAnSmsAndPrintsIt)
{
    SimProcess modem(QStringLiteral("modem"), {"--csca", "+8613800100500"}, 2);
    ASSERT_TRUE(modem.started()) << modem.output().toStdString();
    Terminal host(modem.linkPath());
    ASSERT_TRUE(host.isOpen());

    // To +8613810000001, "温度" in UCS-2, with the service centre in front (19 octets after it).
    const QByteArray pdu = "0891683108100005F011000D91683118000000F1000800046E295EA6";
    const struct {
        QByteArray command;
        QByteArray answer;
    } dialogue[] = {
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"AT+CMGF=0\r", "AT+CMGF=0\r\r\nOK\r\n"},
        {"AT+CSCA?\r", "AT+CSCA?\r\r\n+CSCA: \"+8613800100500\",145\r\n\r\nOK\r\n"},
        {"AT+CMGS=19\r", "AT+CMGS=19\r\r\n> "},
        {pdu + "\x1A", pdu + "\r\n+CMGS: 1\r\n\r\nOK\r\n"},
    };
    for (const auto &step : dialogue) {
        SCOPED_TRACE(step.command.toStdString());
        ASSERT_TRUE(host.write(step.command));
        EXPECT_EQ(host.read(step.answer.size(), 10000), step.answer);
    }
    EXPECT_TRUE(waitFor([&] { return modem.output().contains(QStringLiteral("SMS to +8613810000001: 温度\n")); }, 10000))
        << modem.output().toStdString();
    EXPECT_TRUE(modem.stop());
}

TEST(ModemProcess, HelpNamesTheModemAndItsOptions)
{
    const struct {
        QStringList args;
        QStringList mentions;
    } cases[] = {
        {{"--help"}, {"thsim sensors", "thsim modem"}},
        {{"modem", "--help"},
         {"--port", "--no-echo", "--no-pdu-echo", "--error-on", "--silent-on", "--ring-after", "--csca", "--reject-long"}},
    };
    for (const auto &c : cases) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(THSIM_PATH), c.args);
        ASSERT_TRUE(p.waitForFinished(20000));
        const QString out = QString::fromUtf8(p.readAll());
        EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
        for (const QString &m : c.mentions)
            EXPECT_TRUE(out.contains(m)) << m.toStdString() << " missing from\n" << out.toStdString();
    }
}
