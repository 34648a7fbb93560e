#include "history/db.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <odbcinst.h>

namespace {

std::atomic<int> g_next{0};

} // namespace

cDB::cDB(std::function<void(const QString &)> warn) : m_name(QStringLiteral("cDB-%1").arg(g_next++))
{
    WORD written = 0;
#if defined(Q_OS_WIN)
    // Qt builds for Windows with UNICODE, which makes the installer call the wide one.
    std::wstring wide(1024, L' ');
    SQLGetInstalledDriversW(wide.data(), static_cast<WORD>(wide.size()), &written);
    const QByteArray buffer = QString::fromWCharArray(wide.data(), static_cast<qsizetype>(wide.size())).toLocal8Bit();
#else
    QByteArray buffer(1024, ' ');
    SQLGetInstalledDrivers(buffer.data(), static_cast<WORD>(buffer.size()), &written);
#endif
    bool noZero = false;
    m_drivers = ParseDriverBuffer(buffer, noZero);
    if (noZero && warn)
        warn(QStringLiteral("未发现数据库驱动!"));
}

cDB::~cDB() { DisconnectDB(); }

QStringList cDB::ParseDriverBuffer(const QByteArray &buffer, bool &noZero)
{
    const QList<QByteArray> pieces = buffer.split('\0');
    noZero = pieces.size() == 1;
    QStringList out;
    if (noZero)
        return out;
    // Only names followed by their NUL are whole: what follows the last NUL is the blank tail of the
    // buffer, or a name the buffer cut short.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        const QString name = QString::fromLocal8Bit(pieces.at(i)).trimmed();
        if (name.isEmpty())
            break; // the second NUL ends the list
        out << name;
    }
    return out;
}

QString cDB::BuildConnectString(const QString &provider, const QString &dataSource, const QString &catalog,
                                const QString &user, const QString &password)
{
    QString s = QStringLiteral("Provider=[ProviderName];Data Source=[DataSource];Initial Catalog=[initDB];"
                               "User Id=[Username];Password=[Password];");
    s.replace(QStringLiteral("[ProviderName]"), provider);
    s.replace(QStringLiteral("[DataSource]"), dataSource);
    s.replace(QStringLiteral("[initDB]"), catalog);
    s.replace(QStringLiteral("[Username]"), user);
    s.replace(QStringLiteral("[Password]"), password);
    return s;
}

std::optional<cDB::ConnectParts> cDB::ParseConnectString(const QString &text)
{
    // The values are written as they are, so they may hold ';': take each between the known keys,
    // which always come in this order; the password runs to the final ';'.
    static const QString keys[] = {QStringLiteral("Provider="), QStringLiteral(";Data Source="),
                                   QStringLiteral(";Initial Catalog="), QStringLiteral(";User Id="),
                                   QStringLiteral(";Password=")};
    if (!text.startsWith(keys[0]) || !text.endsWith(u';'))
        return std::nullopt;
    qsizetype pos[5];
    qsizetype from = 0;
    for (int i = 0; i < 5; ++i) {
        pos[i] = text.indexOf(keys[i], from);
        if (pos[i] < 0)
            return std::nullopt;
        from = pos[i] + keys[i].size();
    }
    const auto value = [&](int i) {
        const qsizetype start = pos[i] + keys[i].size();
        const qsizetype end = i < 4 ? pos[i + 1] : text.size() - 1;
        return text.mid(start, end - start);
    };
    return ConnectParts{value(0), value(1), value(2), value(3), value(4)};
}

QString cDB::OdbcQuote(const QString &value)
{
    // Plain values go as they are (not every driver takes braces off: "name@server", "Device(Data)"
    // or "C:\Program Files (x86)\…" must arrive unchanged); only a value that would end its
    // attribute (';', braces, blanks at either end) is braced, '}' doubled, as ODBC defines.
    if (!NeedsBraces(value))
        return value;
    QString v = value;
    v.replace(u'}', QStringLiteral("}}"));
    return u'{' + v + u'}';
}

QString cDB::RefusedMessage(const QString &field)
{
    return QStringLiteral("%1不能含有分号、花括号或首尾空格。").arg(field);
}

bool cDB::NeedsBraces(const QString &value)
{
    return value.contains(u';') || value.contains(u'{') || value.contains(u'}') || value != value.trimmed();
}

QString cDB::RefusedField(const ConnectParts &p)
{
    // Fields whose driver keeps the braces as part of the value: such a value cannot be passed.
    if (p.provider.contains(QLatin1String("SQLite"), Qt::CaseInsensitive))
        return NeedsBraces(p.dataSource) ? QStringLiteral("目标服务器（数据库文件）") : QString();
    if (p.provider.contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive)) {
        if (NeedsBraces(p.initialCatalog))
            return QStringLiteral("目标数据库");
        if (NeedsBraces(p.userId))
            return QStringLiteral("用户名");
    }
    return {};
}

QString cDB::ToOdbc(const ConnectParts &p)
{
    QString s = QStringLiteral("DRIVER=") + OdbcQuote(p.provider) + u';';
    // An SQLite file is opened, never made: a mistyped name must fail, not leave an empty file.
    if (p.provider.contains(QLatin1String("SQLite"), Qt::CaseInsensitive))
        return s + QStringLiteral("Database=") + OdbcQuote(p.dataSource) + QStringLiteral(";NoCreat=1;");
    QString host = p.dataSource;
    QString port;
    if (p.provider.contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive)) {
        const qsizetype colon = host.lastIndexOf(u':');
        if (colon > 0) {
            port = host.mid(colon + 1);
            host = host.left(colon);
        }
    }
    s += QStringLiteral("Server=") + OdbcQuote(host) + u';';
    if (!port.isEmpty())
        s += QStringLiteral("Port=") + OdbcQuote(port) + u';';
    s += QStringLiteral("Database=") + OdbcQuote(p.initialCatalog) + u';';
    s += QStringLiteral("Uid=") + OdbcQuote(p.userId) + u';';
    s += QStringLiteral("Pwd=") + OdbcQuote(p.password) + u';';
    return s;
}

int32_t cDB::ConnectDB(const QString &sConnectString)
{
    DisconnectDB();
    m_error.clear();
    const auto parts = ParseConnectString(sConnectString);
    if (!parts) {
        m_error = QStringLiteral("connection text not understood");
        return 0;
    }
    if (const QString field = RefusedField(*parts); !field.isEmpty()) {
        m_error = RefusedMessage(field);
        return 0;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
        db.setDatabaseName(ToOdbc(*parts));
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=5;SQL_ATTR_CONNECTION_TIMEOUT=5"));
        m_connected = db.open();
        if (!m_connected) {
            m_error = db.lastError().text();
            if (parts->provider.contains(QLatin1String("SQLite"), Qt::CaseInsensitive) &&
                !QFileInfo::exists(parts->dataSource))
                m_error = QStringLiteral("数据库文件不存在：%1").arg(QDir::toNativeSeparators(parts->dataSource));
            if (!parts->password.isEmpty())
                m_error.replace(parts->password, QStringLiteral("***"));
        }
    }
    if (!m_connected)
        DisconnectDB();
    return m_connected ? 1 : 0;
}

void cDB::DisconnectDB()
{
    m_connected = false;
    if (!QSqlDatabase::contains(m_name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

bool cDB::IsConnected() const { return m_connected; }

QSqlDatabase cDB::Database() const
{
    return m_connected ? QSqlDatabase::database(m_name, false) : QSqlDatabase();
}

int32_t cDB::RunQuery(const QString &sSQL, RecordSet &outRS, const QVariantList &params)
{
    outRS = RecordSet();
    if (!m_connected)
        return 0;
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    q.setForwardOnly(true);
    if (!q.prepare(sSQL)) {
        m_error = q.lastError().text();
        return 0;
    }
    for (const QVariant &v : params)
        q.addBindValue(v);
    if (!q.exec()) {
        m_error = q.lastError().text();
        return 0;
    }
    RecordSet rs;
    rs.m_open = true;
    while (q.next())
        rs.m_rows.append(q.record());
    outRS = rs;
    return rs.RecordCount();
}
