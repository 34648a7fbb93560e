#pragma once
// DataPane: the panel of one station. A caption breaks the top edge of a thin frame like a group
// box; below it the temperature and (in display mode 1) the humidity, each followed by its unit and
// coloured against the station's limits: red above the upper limit, blue below the lower one, green
// within (limits included), red for a text that is not a number ("---", "错误"). Each value stays
// centred on the panel whatever its length. The panel is opaque, so that panels laid over others
// (more rows than fit) do not show through.
//
// Lengths inside the panel are computed in twips (15 twips = 1 pixel) and placed in pixels.

#include <QColor>
#include <QLabel>
#include <QLine>
#include <QWidget>

#include <array>

class DataPane : public QWidget {
    Q_OBJECT
public:
    static inline const QColor kRed{255, 0, 0};
    static inline const QColor kBlue{0, 0, 255};
    static inline const QColor kGreen{13, 167, 92};
    static inline const QColor kGrey{128, 128, 128};

    explicit DataPane(int index = 0, QWidget *parent = nullptr);

    int Index() const { return m_index; }

    void SetValue(const QString &Val1, const QString &Val2);
    // No reading yet: "---" in grey (GetValue gives "---") until the next SetValue.
    void ShowNoReading();
    // The shown values are old (not refreshed for a while): drawn in grey until the next SetValue.
    void ShowStale();
    // The shown texts when they are numbers, else "---".
    void GetValue(QString &outVal1, QString &outVal2) const;

    QString Caption() const;
    void setCaption(const QString &text);
    QFont LabFont() const;
    void setLabFont(const QFont &font);
    int ShowType() const { return m_showType; }
    void setShowType(int mode);
    QColor ForeColor() const;
    void setForeColor(const QColor &color);

    float TempMaxLimit = 0;
    float TempMinLimit = 0;
    float RHMaxLimit = 0;
    float RHMinLimit = 0;
    QString TempUnit;
    QString RHUnit;
    // Stored only; the panel does not paint with it (0x8000000F, the button-face system colour).
    uint32_t BackColor = 0x8000000F;

    // The frame lines as last laid out, in twips.
    const std::array<QLine, 5> &Lines() const { return m_lines; }

    // The colour a value text gets against its limits.
    static QColor ValueColor(const QString &text, float max, float min);

signals:
    void MouseMove(int Index, int Button, int Shift, float X, float Y);
    void MouseUp(int Index, int Button, int Shift, float X, float Y);
    void MouseDown(int Index, int Button, int Shift, float X, float Y);
    void DblClick(int Index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void Layout();
    void showValue(QLabel *label, const QString &text, const QString &unit, float max, float min);
    bool raiseMouse(QEvent *event);

    int m_index;
    QLabel *m_caption;
    QLabel *m_lab1;
    QLabel *m_lab2;
    int m_showType = 0;
    QString m_val1;
    QString m_val2;
    bool m_hasValue = false;
    std::array<QLine, 5> m_lines{};
};
