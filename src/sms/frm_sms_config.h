#pragma once
// frmSMSConfig, "短信相关设置": the modem's port and rate, up to five recipients, the two alarm
// templates (temperature and humidity, on two tabs, with markers inserted by clicking their
// labels), the interval between alarm messages and whether the first goes out at once; a test
// send through the modem. Opening reconnects the modem; while open, every step result of the modem
// is written to the data monitor. Only "确定" changes the settings.

#include "core/program_context.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>

#include <array>
#include <functional>

class cDTU;

class frmSMSConfig : public QDialog {
    Q_OBJECT
public:
    enum class Answer { Yes, No, Cancel };

    frmSMSConfig(ProgramContext &ctx, cDTU *dtu, QWidget *parent = nullptr);

    // The three-button question of the test send (a message box in the program; tests answer it).
    std::function<Answer(const QString &title, const QString &text)> askYesNoCancel;

    void cmdTest_Click();
    void cmdOK_Click();
    void cmdClose_Click();
    // A click on a marker label: "[ID]", "[T]" or "[RH]", "[Tm]".
    void InsertMarker(const QString &marker);

    static QString BaudrateList() { return QStringLiteral("300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200"); }

private:
    void onTabChanged(int index);
    void onTextChanged();

    ProgramContext &m_ctx;
    cDTU *m_dtu;
    QComboBox *m_port;
    QComboBox *m_baud;
    QPlainTextEdit *m_phones;
    QTabBar *m_tabs;
    QPlainTextEdit *m_sms;
    QLabel *m_labTH;
    QLineEdit *m_interval;
    QCheckBox *m_immediately;
    std::array<QString, 2> m_kept; // the templates of the two tabs
    int m_tab = 0;
    bool m_tracking = false;
};
