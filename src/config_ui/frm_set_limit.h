#pragma once
// frmSetLimit, "标题、上下限与报警设置": captions and the eight limits (four panel, four SMS) of
// every station of the range, edited on a copy. The arrays go back to the caller only after "确定".

#include "core/settings.h"

#include <QDialog>
#include <QLineEdit>
#include <QTreeWidget>

#include <array>
#include <functional>

class frmSetLimit : public QDialog {
    Q_OBJECT
public:
    // The nine arrays, in the order of SetValue and GetValue.
    struct Arrays {
        StationTexts Caption;
        StationFloats TempMax{}, TempMin{}, RHMax{}, RHMin{};
        StationFloats SMSTempMax{}, SMSTempMin{}, SMSRHMax{}, SMSRHMin{};
    };

    frmSetLimit(int startAddr, int endAddr, std::function<void(const QString &)> message, QWidget *parent = nullptr);

    void SetValue(const Arrays &in);
    void GetValue(Arrays &out) const;
    bool isOK = false;

    // A limit as shown: at most seven significant digits (15, 10.5, -3).
    static QString LimitText(float v);

    QTreeWidget *List() const { return m_list; }
    // Selects the row of a station as a click would.
    void SelectStation(int addr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fill();
    void onSelect(QTreeWidgetItem *item);
    void onEdit(int column, const QString &text);
    void accept() override;

    int m_start;
    int m_end;
    std::function<void(const QString &)> m_message;
    Arrays m_arrays;
    QTreeWidget *m_list;
    QLineEdit *m_addr;
    std::array<QLineEdit *, 9> m_edits{}; // caption, then the eight limits in column order
    QTreeWidgetItem *m_selected = nullptr;
    bool m_filled = false;
};
