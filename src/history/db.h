#pragma once
// cDB: the database object. One connection through Qt's ODBC driver, so that the same program
// reaches SQL Server on Windows and SQLite, PostgreSQL or SQL Server through unixODBC elsewhere.
//
// The program keeps one connection-string format:
//   "Provider=<driver>;Data Source=<server>;Initial Catalog=<database>;User Id=<user>;Password=<pwd>;"
// ConnectDB turns it into the ODBC form of the named driver, bracing by ODBC's rules every value
// that could end its attribute (';', braces, blanks at either end: {…} with '}' doubled), so no value
// can add attributes; values the driver would not take braced are refused (RefusedField). For file databases (SQLite) the Data
// Source is the file; a server may be given as host:port.
//
// Queries take their values as bound parameters (?), never pasted into the statement text.

#include <QList>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

// The rows of a query, read by field name: MoveFirst, Fields("name"), MoveNext until EOF.
class RecordSet {
public:
    bool IsOpen() const { return m_open; }
    int RecordCount() const { return static_cast<int>(m_rows.size()); }
    void MoveFirst() { m_pos = 0; }
    void MoveNext() { ++m_pos; }
    bool EOF_() const { return m_pos >= m_rows.size(); }
    QVariant Fields(const QString &name) const
    {
        return EOF_() ? QVariant() : m_rows.at(m_pos).value(name);
    }

private:
    friend class cDB;
    bool m_open = false;
    QList<QSqlRecord> m_rows;
    qsizetype m_pos = 0;
};

class cDB {
public:
    struct ConnectParts {
        QString provider, dataSource, initialCatalog, userId, password;
    };

    // Fills the driver list; warn receives "未发现数据库驱动!" when the installer wrote nothing.
    explicit cDB(std::function<void(const QString &)> warn = {});
    ~cDB();
    cDB(const cDB &) = delete;
    cDB &operator=(const cDB &) = delete;

    // 1 connected, 0 otherwise.
    int32_t ConnectDB(const QString &sConnectString);
    void DisconnectDB();
    bool IsConnected() const;
    // The number of rows; 0 on any failure (outRS then stays unopened).
    int32_t RunQuery(const QString &sSQL, RecordSet &outRS, const QVariantList &params = {});
    QStringList GetDBDriverList() const { return m_drivers; }
    // The last failure, with the password blanked out.
    QString LastError() const { return m_error; }
    // The open connection (for maintenance and tests).
    QSqlDatabase Database() const;

    static QString BuildConnectString(const QString &provider, const QString &dataSource, const QString &catalog,
                                      const QString &user, const QString &password);
    static std::optional<ConnectParts> ParseConnectString(const QString &text);
    static QString OdbcQuote(const QString &value);
    // Whether ODBC needs the value braced (';', braces, blanks at either end).
    static bool NeedsBraces(const QString &value);
    // The field (as the settings dialog names it) whose value the driver cannot take, or empty:
    // SQLite and PostgreSQL keep braces as part of some values, so those values must not need them.
    static QString RefusedField(const ConnectParts &parts);
    static QString RefusedMessage(const QString &field);
    static QString ToOdbc(const ConnectParts &parts);
    // The driver names of an installer buffer (names ended by NUL, the list by a second NUL);
    // noZero tells that the buffer held no NUL at all.
    static QStringList ParseDriverBuffer(const QByteArray &buffer, bool &noZero);

private:
    QString m_name;
    QStringList m_drivers;
    QString m_error;
    bool m_connected = false;
};
