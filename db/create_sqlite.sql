-- DeviceData as an SQLite file (sqlite3 DeviceData.db < create_sqlite.sql).
CREATE TABLE IF NOT EXISTS TB_RAWData (
    mainKey  INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
    DeviceID INTEGER NOT NULL,
    TempData REAL NOT NULL,
    RHData   REAL NOT NULL,
    RecvTime DATETIME NOT NULL
);
CREATE TABLE IF NOT EXISTS TB_Event (
    mainKey          INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
    EventType        INTEGER NOT NULL,
    EventDescription TEXT NOT NULL,
    EventTime        DATETIME NOT NULL
);
CREATE INDEX IF NOT EXISTS IX_RAWData_Device_Time ON TB_RAWData (DeviceID, RecvTime);
CREATE INDEX IF NOT EXISTS IX_Event_Time ON TB_Event (EventTime);
