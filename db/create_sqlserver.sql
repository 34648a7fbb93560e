-- DeviceData for Microsoft SQL Server: readings and events of the monitor.
IF DB_ID(N'DeviceData') IS NULL
    CREATE DATABASE [DeviceData];
GO
USE [DeviceData];
GO
IF OBJECT_ID(N'dbo.TB_RAWData', N'U') IS NULL
CREATE TABLE [dbo].[TB_RAWData] (
    [mainKey]  INT IDENTITY(1, 1) NOT NULL,
    [DeviceID] INT NOT NULL,
    [TempData] FLOAT NOT NULL,
    [RHData]   FLOAT NOT NULL,
    [RecvTime] DATETIME NOT NULL,
    CONSTRAINT [PK_RAWData] PRIMARY KEY CLUSTERED ([mainKey] ASC)
);
GO
IF OBJECT_ID(N'dbo.TB_Event', N'U') IS NULL
CREATE TABLE [dbo].[TB_Event] (
    [mainKey]          INT IDENTITY(1, 1) NOT NULL,
    [EventType]        INT NOT NULL,
    [EventDescription] NTEXT NOT NULL,
    [EventTime]        DATETIME NOT NULL,
    CONSTRAINT [PK_TB_Event] PRIMARY KEY CLUSTERED ([mainKey] ASC)
);
GO
