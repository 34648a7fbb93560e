#include "config_ui/frm_set_limit.h"

#include <algorithm>
#include <cmath>

#include "widgets/window_utils.h"

#include "core/numeric.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

struct frmSetLimit::Form {
    // A label of the edit boxes' grid.
    struct Label {
        const char *text;
        int row, col;
    };
    // One value of a station: its list column and the edit box right of its label.
    struct Field {
        const char *header;
        int width; // twips
        const char *box;
        Label label;
        StationFloats Arrays::*limit; // nullptr: the caption
    };

    const char *title;
    int width, height; // client area, twips
    int addrWidth;     // the address column, twips
    Label addrLabel;   // the read-only address box sits right of it
    std::vector<Field> fields; // the columns after the address, in order
    std::vector<Label> groupLabels;
};

namespace {

using Form = frmSetLimit::Form;
using A = frmSetLimit::Arrays;

const QString kChoose = QStringLiteral("(请选择)");

// Everything in which the two editions' forms differ.
const Form kMonitorForm{
    "标题、上下限与报警设置", 12975, 5670, 600, {"站号：", 0, 0},
    {
        {"标题", 960, "txtCaption", {"当前标题：", 0, 2}, nullptr},
        {"面板温度上限", 1260, "txtTempMax", {"温度上限", 1, 1}, &A::TempMax},
        {"面板温度下限", 1260, "txtTempMin", {"温度下限", 1, 3}, &A::TempMin},
        {"面板湿度上限", 1260, "txtRHMax", {"湿度上限", 1, 5}, &A::RHMax},
        {"面板湿度下限", 1260, "txtRHMin", {"湿度下限", 1, 7}, &A::RHMin},
        {"短信报警温度上限", 1650, "txtSMSTempMax", {"温度上限", 2, 1}, &A::SMSTempMax},
        {"短信报警温度下限", 1650, "txtSMSTempMin", {"温度下限", 2, 3}, &A::SMSTempMin},
        {"短信报警湿度上限", 1650, "txtSMSRHMax", {"湿度上限", 2, 5}, &A::SMSRHMax},
        {"短信报警湿度下限", 1650, "txtSMSRHMin", {"湿度下限", 2, 7}, &A::SMSRHMin},
    },
    {{"面板警示", 1, 0}, {"短信报警", 2, 0}},
};

// The lite edition: temperature only, the caption last.
const Form kLiteForm{
    "Form1", 7740, 5940, 600, {"当前站号：", 0, 0},
    {
        {"上限", 1260, "txtMax", {"当前上限：", 1, 0}, &A::TempMax},
        {"下限", 1260, "txtMin", {"当前下限：", 1, 2}, &A::TempMin},
        {"标题", 1650, "txtCaption", {"当前标题：", 0, 2}, nullptr},
    },
    {},
};

const Form &formFor(Edition edition) { return edition == Edition::Lite ? kLiteForm : kMonitorForm; }

} // namespace

frmSetLimit::frmSetLimit(int startAddr, int endAddr, std::function<void(const QString &)> message, Edition edition,
                         QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_form(formFor(edition)), m_start(startAddr), m_end(endAddr), m_message(std::move(message)),
      m_list(new QTreeWidget(this)), m_addr(new QLineEdit(kChoose, this))
{
    setObjectName(QStringLiteral("frmSetLimit"));
    setWindowTitle(QString::fromUtf8(m_form.title));
    setFixedSize(m_form.width / 15, m_form.height / 15);

    m_list->setObjectName(QStringLiteral("lvCfg"));
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    QStringList headers{QStringLiteral("站号")};
    for (const Form::Field &f : m_form.fields)
        headers << QString::fromUtf8(f.header);
    m_list->setHeaderLabels(headers);
    m_list->setColumnWidth(0, m_form.addrWidth / 15);
    for (size_t i = 0; i < m_form.fields.size(); ++i)
        m_list->setColumnWidth(static_cast<int>(i + 1), m_form.fields[i].width / 15);
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { onSelect(item); });
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) { onSelect(item); });

    auto *fields = new QGridLayout;
    const auto place = [this, fields](const Form::Label &label, QLineEdit *box) {
        fields->addWidget(new QLabel(QString::fromUtf8(label.text), this), label.row, label.col);
        if (box)
            fields->addWidget(box, label.row, label.col + 1);
    };
    m_addr->setObjectName(QStringLiteral("txtAddr"));
    m_addr->setReadOnly(true);
    m_addr->setStyleSheet(QStringLiteral("background-color: #E0E0E0;"));
    place(m_form.addrLabel, m_addr);
    for (size_t i = 0; i < m_form.fields.size(); ++i) {
        auto *e = new QLineEdit(kChoose, this);
        e->setObjectName(QString::fromLatin1(m_form.fields[i].box));
        m_edits.push_back(e);
        connect(e, &QLineEdit::textEdited, this, [this, i](const QString &t) { onEdit(i, t); });
        place(m_form.fields[i].label, e);
    }
    for (const Form::Label &label : m_form.groupLabels)
        place(label, nullptr);

    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("cmdOK"));
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cmdCancel"));
    connect(ok, &QPushButton::clicked, this, &frmSetLimit::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    UseOkAsDefault(this, ok);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(fields);
    layout->addLayout(buttons);
}

QString frmSetLimit::LimitText(float v)
{
    // Seven significant digits, written out in plain decimals (no exponent, which the boxes would
    // refuse when the dialog reads the list back): 12345678 -> "12345680", 1e-05 -> "0.00001".
    const double d = QString::number(static_cast<double>(v), 'g', 7).toDouble();
    if (d == 0 || !std::isfinite(d))
        return QString::number(d, 'g', 7);
    const int decimals = std::max(0, 6 - static_cast<int>(std::floor(std::log10(std::fabs(d)))));
    QString text = QString::number(d, 'f', decimals);
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    return text;
}

void frmSetLimit::SetValue(const Arrays &in) { m_arrays = in; }

void frmSetLimit::GetValue(Arrays &out) const { out = m_arrays; }

void frmSetLimit::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fill();
}

void frmSetLimit::fill()
{
    if (m_filled)
        return;
    m_filled = true;
    m_list->clear();
    for (int s = std::max(0, m_start); s <= std::min(255, m_end); ++s) {
        const auto a = static_cast<size_t>(s);
        QStringList cells{QString::number(s)};
        for (const Form::Field &f : m_form.fields)
            cells << (f.limit ? LimitText((m_arrays.*f.limit)[a]) : m_arrays.Caption[a]);
        m_list->addTopLevelItem(new QTreeWidgetItem(cells));
    }
    // Nothing is current until the user picks a row (a list taking the focus would otherwise make
    // its first row current and fill the boxes with that station).
    m_list->setCurrentIndex(QModelIndex());
}

void frmSetLimit::SelectStation(int addr)
{
    fill();
    const auto found = m_list->findItems(QString::number(addr), Qt::MatchExactly, 0);
    if (!found.isEmpty()) {
        m_list->setCurrentItem(found.first());
        onSelect(found.first());
    }
}

void frmSetLimit::onSelect(QTreeWidgetItem *item)
{
    if (!item)
        return;
    m_selected = item;
    m_addr->setText(item->text(0));
    for (size_t i = 0; i < m_edits.size(); ++i)
        m_edits[i]->setText(item->text(static_cast<int>(i + 1)));
}

namespace {

// A limit being typed that is not a number yet but can still become one ("", "-", "."): the row
// keeps its value and nothing is said, so that a message box does not break into the typing of a
// negative limit.
bool unfinishedNumber(const QString &text)
{
    static const QStringList starts{QString(), QStringLiteral("-"), QStringLiteral("+"), QStringLiteral("."),
                                    QStringLiteral("-."), QStringLiteral("+.")};
    return starts.contains(text.trimmed());
}

} // namespace

void frmSetLimit::onEdit(size_t field, const QString &text)
{
    if (!m_selected)
        return; // nothing chosen yet: the edit goes nowhere
    if (!m_form.fields[field].limit || isNumericText(text)) {
        m_selected->setText(static_cast<int>(field + 1), text);
        return;
    }
    if (!unfinishedNumber(text) && m_message)
        m_message(QStringLiteral("请输入一个数值！"));
}

void frmSetLimit::accept()
{
    // A limit left unfinished in its box is said before anything is taken.
    if (m_selected) {
        for (size_t i = 0; i < m_edits.size(); ++i) {
            QLineEdit *e = m_edits[i];
            if (e && i < m_form.fields.size() && m_form.fields[i].limit && !isNumericText(e->text())) {
                if (m_message)
                    m_message(QStringLiteral("请输入一个数值！"));
                e->setFocus();
                return;
            }
        }
    }
    fill();
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        const QTreeWidgetItem *item = m_list->topLevelItem(row);
        const auto a = static_cast<size_t>(item->text(0).toInt());
        int column = 1;
        for (const Form::Field &f : m_form.fields) {
            const QString text = item->text(column++);
            if (f.limit)
                (m_arrays.*f.limit)[a] = static_cast<float>(parseNumber(text).value_or(0));
            else
                m_arrays.Caption[a] = text;
        }
    }
    isOK = true;
    QDialog::accept();
}
