#pragma once
// frmSetLimit: the caption and limits of every station of the range, edited on a copy. The arrays
// go back to the caller only after "确定".
//
// The monitor's form, "标题、上下限与报警设置", edits the caption and eight limits (four panel, four
// SMS); the lite edition's form the two panel temperature limits and the caption. The two forms
// differ only in their Form description (frm_set_limit.cpp); the behaviour is the same.

#include "core/program_context.h"
#include "core/settings.h"

#include <QDialog>
#include <QLineEdit>
#include <QTreeWidget>

#include <functional>
#include <vector>

class frmSetLimit : public QDialog {
    Q_OBJECT
public:
    // The nine arrays, in the order of SetValue and GetValue. The lite form edits Caption, TempMax
    // and TempMin and leaves the others as they came.
    struct Arrays {
        StationTexts Caption;
        StationFloats TempMax{}, TempMin{}, RHMax{}, RHMin{};
        StationFloats SMSTempMax{}, SMSTempMin{}, SMSRHMax{}, SMSRHMin{};
    };

    frmSetLimit(int startAddr, int endAddr, std::function<void(const QString &)> message,
                Edition edition = Edition::Monitor, QWidget *parent = nullptr);

    void SetValue(const Arrays &in);
    void GetValue(Arrays &out) const;
    bool isOK = false;

    // A limit as shown: at most seven significant digits (15, 10.5, -3).
    static QString LimitText(float v);

    QTreeWidget *List() const { return m_list; }
    // Selects the row of a station as a click would.
    void SelectStation(int addr);

    // What one form of the dialog shows: its title and size, and the value of each column after
    // the address with its edit box.
    struct Form;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fill();
    void onSelect(QTreeWidgetItem *item);
    void onEdit(size_t field, const QString &text);
    void accept() override;

    const Form &m_form;
    int m_start;
    int m_end;
    std::function<void(const QString &)> m_message;
    Arrays m_arrays;
    QTreeWidget *m_list;
    QLineEdit *m_addr;
    std::vector<QLineEdit *> m_edits; // one per field of the form, in column order
    QTreeWidgetItem *m_selected = nullptr;
    bool m_filled = false;
};
