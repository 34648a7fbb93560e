#include "config_ui/frm_set_limit.h"

#include <algorithm>
#include <cmath>

#include "app/window_utils.h"

#include "core/numeric.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kChoose = QStringLiteral("(请选择)");

std::array<StationFloats *, 8> limits(frmSetLimit::Arrays &a)
{
    return {&a.TempMax, &a.TempMin, &a.RHMax, &a.RHMin, &a.SMSTempMax, &a.SMSTempMin, &a.SMSRHMax, &a.SMSRHMin};
}

} // namespace

frmSetLimit::frmSetLimit(int startAddr, int endAddr, std::function<void(const QString &)> message, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_start(startAddr), m_end(endAddr), m_message(std::move(message)), m_list(new QTreeWidget(this)),
      m_addr(new QLineEdit(kChoose, this))
{
    setObjectName(QStringLiteral("frmSetLimit"));
    setWindowTitle(QStringLiteral("标题、上下限与报警设置"));
    setFixedSize(12975 / 15, 5670 / 15);

    m_list->setObjectName(QStringLiteral("lvCfg"));
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setHeaderLabels({"站号", "标题", "面板温度上限", "面板温度下限", "面板湿度上限", "面板湿度下限",
                             "短信报警温度上限", "短信报警温度下限", "短信报警湿度上限", "短信报警湿度下限"});
    const int widths[] = {600, 960, 1260, 1260, 1260, 1260, 1650, 1650, 1650, 1650};
    for (int c = 0; c < 10; ++c)
        m_list->setColumnWidth(c, widths[c] / 15);
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { onSelect(item); });
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) { onSelect(item); });

    m_addr->setObjectName(QStringLiteral("txtAddr"));
    m_addr->setReadOnly(true);
    m_addr->setStyleSheet(QStringLiteral("background-color: #E0E0E0;"));
    const char *names[] = {"txtCaption", "txtTempMax", "txtTempMin", "txtRHMax", "txtRHMin",
                           "txtSMSTempMax", "txtSMSTempMin", "txtSMSRHMax", "txtSMSRHMin"};
    for (int i = 0; i < 9; ++i) {
        auto *e = new QLineEdit(kChoose, this);
        e->setObjectName(QString::fromLatin1(names[i]));
        m_edits[static_cast<size_t>(i)] = e;
        connect(e, &QLineEdit::textEdited, this, [this, i](const QString &t) { onEdit(i + 1, t); });
    }

    auto *fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("站号："), this), 0, 0);
    fields->addWidget(m_addr, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("当前标题："), this), 0, 2);
    fields->addWidget(m_edits[0], 0, 3);
    const char *labels[] = {"温度上限", "温度下限", "湿度上限", "湿度下限"};
    fields->addWidget(new QLabel(QStringLiteral("面板警示"), this), 1, 0);
    fields->addWidget(new QLabel(QStringLiteral("短信报警"), this), 2, 0);
    for (int i = 0; i < 4; ++i) {
        fields->addWidget(new QLabel(QString::fromUtf8(labels[i]), this), 1, 1 + 2 * i);
        fields->addWidget(m_edits[static_cast<size_t>(1 + i)], 1, 2 + 2 * i);
        fields->addWidget(new QLabel(QString::fromUtf8(labels[i]), this), 2, 1 + 2 * i);
        fields->addWidget(m_edits[static_cast<size_t>(5 + i)], 2, 2 + 2 * i);
    }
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
        QStringList cells{QString::number(s), m_arrays.Caption[a]};
        for (StationFloats *l : limits(m_arrays))
            cells << LimitText((*l)[a]);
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
    for (int i = 0; i < 9; ++i)
        m_edits[static_cast<size_t>(i)]->setText(item->text(i + 1));
}

void frmSetLimit::onEdit(int column, const QString &text)
{
    if (!m_selected)
        return; // nothing chosen yet: the edit goes nowhere
    if (column == 1 || isNumericText(text)) {
        m_selected->setText(column, text);
        return;
    }
    if (m_message)
        m_message(QStringLiteral("请输入一个数值！"));
}

void frmSetLimit::accept()
{
    fill();
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        const QTreeWidgetItem *item = m_list->topLevelItem(row);
        const auto a = static_cast<size_t>(item->text(0).toInt());
        m_arrays.Caption[a] = item->text(1);
        int column = 2;
        for (StationFloats *l : limits(m_arrays))
            (*l)[a] = static_cast<float>(parseNumber(item->text(column++)).value_or(0));
    }
    isOK = true;
    QDialog::accept();
}
