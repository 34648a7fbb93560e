#pragma once
// frmConfig, "软件配置": the monitor's settings (bus port and rate, caption, polled range and timing,
// panel size and font, captions and limits, database, record interval), and the station-address
// tool that reads or sets the address of the one sensor connected, by broadcast.
//
// The lite edition's form (ctx.lite()) is one column without the database, the connection test,
// the speech group and the auto-detection; it edits and saves only the fields of its version-2
// record, and its captions-and-limits dialog is the lite one.
//
// Nothing is saved unless every field is valid: numbers in range (addresses 1…255 with the first
// not above the last, panel size, intervals and time-outs above 0); otherwise a message names the
// field and the dialog stays open with nothing changed.

#include "config_ui/frm_set_limit.h"
#include "monitoring/app_context.h"
#include "monitoring/station_address_tool.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include <functional>
#include <optional>

class cComm;
class MonitorService;

class frmConfig : public QDialog {
    Q_OBJECT
public:
    frmConfig(AppContext &ctx, MonitorService &service, QWidget *parent = nullptr);
    ~frmConfig() override;

    // Seams for the system dialogs (replaced by tests).
    // The font chooser: what it showed when it opened (a face that is not installed shows as
    // another one) and what the user confirmed; nothing when cancelled.
    struct FontChoice {
        QFont shown;
        QFont chosen;
    };
    std::function<std::optional<FontChoice>(const QFont &initial)> chooseFont;
    std::function<void(frmSetLimit &)> runLimits;
    // Shows the data monitor window (the auto-detection reports its progress there).
    std::function<void()> showDebug;

    // The text of the first invalid field, or empty when all are valid.
    QString Validate() const;

    void cmdSave_Click();
    void cmdClose_Click();
    void cmdReadAddr_Click();
    void cmdSetAddr_Click();
    void cmdTestConn_Click();
    void cmdSetFont_Click();
    void cmdSetMaxMin_Click();
    void cmdAutoDetect_Click();

    static QString ConnectTemplate() { return QStringLiteral("Provider=[ProviderName];Data Source=[DataSource];Initial Catalog=[initDB];User Id=[Username];Password=[Password];"); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void load();
    bool takeBus();
    bool openBusPort();
    void unload();
    QLineEdit *edit(const char *name, const QString &text = {});

    AppContext &m_ctx;
    StationAddressTool m_addressTool;
    QComboBox *m_port;
    QComboBox *m_baud;
    QLineEdit *m_caption, *m_start, *m_end, *m_delay, *m_overtime, *m_width, *m_height, *m_font;
    QLineEdit *m_recInterval, *m_addr;
    // The database fields (none in the lite edition).
    QComboBox *m_driver = nullptr;
    QLineEdit *m_host = nullptr, *m_dbName = nullptr, *m_user = nullptr, *m_pwd = nullptr;
    bool m_bold = false;
    bool m_italic = false;
    int m_size = 0;
    frmSetLimit::Arrays m_arrays;
    cComm *m_scanComm = nullptr;
    bool m_unloaded = false;
};
