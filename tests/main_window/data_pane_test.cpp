/*
 * Checks the data panel widget on its own: how SetValue texts are shown with their units and
 * coloured against the four public limit fields, what GetValue hands back, where the frame lines
 * and labels go in each display mode, what the mouse signals carry, that every reading in the
 * monitor's range fits a default-size panel, and that the panel paints its own background. The
 * limits and units are set as plain fields before SetValue, because colours are worked out only
 * when a value is set.
 */
#include "main_window/data_pane.h"

#include "app/fonts.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The text colour is read from the WindowText role of the label's palette, which is where the
// panel puts it.
QColor colorOf(const QLabel *l) { return l->palette().color(QPalette::WindowText); }

} // namespace

TEST(DataPane, ValueTextsAndColours)
{
    DataPane p(5);
    p.TempUnit = "℃";
    p.RHUnit = "%";
    p.TempMaxLimit = 15;
    p.TempMinLimit = 10;
    p.RHMaxLimit = 80;
    p.RHMinLimit = 30;
    auto *lab1 = p.findChild<QLabel *>("lab1");
    auto *lab2 = p.findChild<QLabel *>("lab2");
    // Limits are inclusive: 15.0 and 30 stay green. A value above the maximum is red and one below
    // the minimum is blue. Any text that is not a number, including "---" and the empty text, is
    // red.
    const struct {
        const char *t, *rh;
        const char *shownT, *shownRH;
        QColor colT, colRH;
    } cases[] = {
        {"12.5", "50.0", "12.5℃", "50.0%", DataPane::kGreen, DataPane::kGreen},
        {"15.0", "30", "15.0℃", "30%", DataPane::kGreen, DataPane::kGreen}, // limits included
        {"15.01", "29.9", "15.01℃", "29.9%", DataPane::kRed, DataPane::kBlue},
        {"-10.0", "80.1", "-10.0℃", "80.1%", DataPane::kBlue, DataPane::kRed},
        {"23.50", " 45 ", "23.50℃", " 45 %", DataPane::kRed, DataPane::kGreen}, // never reformatted
        {"---", "---", "---", "---", DataPane::kRed, DataPane::kRed},
        {"", "45", "", "45%", DataPane::kRed, DataPane::kGreen},
    };
    // One panel serves every case, so each SetValue has to replace both the text and the colour
    // left by the case before it.
    for (const auto &c : cases) {
        p.SetValue(QString::fromUtf8(c.t), QString::fromUtf8(c.rh));
        EXPECT_EQ(lab1->text(), QString::fromUtf8(c.shownT)) << c.t;
        EXPECT_EQ(lab2->text(), QString::fromUtf8(c.shownRH)) << c.rh;
        EXPECT_EQ(colorOf(lab1), c.colT) << c.t;
        EXPECT_EQ(colorOf(lab2), c.colRH) << c.rh;
    }
    QString t, rh;
    p.GetValue(t, rh);
    // After the empty temperature text was set, GetValue reports "---" for the temperature, while
    // the humidity keeps the "45" it was given.
    EXPECT_EQ(t, "---"); // the empty text is not a number
    EXPECT_EQ(rh, "45");

    // A new limit does not recolour what is shown.
    p.SetValue("12", "50");
    // Lowering the limit to 11 leaves 12 green until the next SetValue applies the new limit and
    // turns it red.
    p.TempMaxLimit = 11;
    EXPECT_EQ(colorOf(lab1), DataPane::kGreen);
    p.SetValue("12", "50");
    EXPECT_EQ(colorOf(lab1), DataPane::kRed);

    // Never configured: both limits 0.
    DataPane fresh;
    QString a, b;
    fresh.GetValue(a, b);
    EXPECT_EQ(a, "---");
    // Both limits of a fresh panel are 0, so 0.1 is above the maximum (red) and -0.1 is below the
    // minimum (blue).
    fresh.SetValue("0.1", "-0.1");
    EXPECT_EQ(colorOf(fresh.findChild<QLabel *>("lab1")), DataPane::kRed);
    EXPECT_EQ(colorOf(fresh.findChild<QLabel *>("lab2")), DataPane::kBlue);
}

TEST(DataPane, ReadingsEqualToFractionalLimitsAreInside)
{
    // Limits whose single-precision value lies just below (20.3, 85.7) or just above (12.3, 25.7)
    // the decimal: only a comparison in the limits' own precision takes the equal reading as inside.
    DataPane p(5);
    p.TempMaxLimit = 20.3f;
    p.TempMinLimit = 12.3f;
    p.RHMaxLimit = 85.7f;
    p.RHMinLimit = 25.7f;
    const struct {
        const char *t, *rh;
        QColor colT, colRH;
    } cases[] = {
        {"20.3", "85.7", DataPane::kGreen, DataPane::kGreen},
        {"12.3", "25.7", DataPane::kGreen, DataPane::kGreen},
        {"20.4", "85.8", DataPane::kRed, DataPane::kRed},
        {"12.2", "25.6", DataPane::kBlue, DataPane::kBlue},
    };
    // Each case calls SetValue on the same panel, so the colour checked is always the one set by
    // that case's values against the fixed float limits.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        p.SetValue(c.t, c.rh);
        EXPECT_EQ(colorOf(p.findChild<QLabel *>("lab1")), c.colT);
        EXPECT_EQ(colorOf(p.findChild<QLabel *>("lab2")), c.colRH);
    }
}

TEST(DataPane, LayoutAndDisplayModes)
{
    DataPane p(1);
    p.resize(75, 55);
    auto *cap = p.findChild<QLabel *>("labCaption");
    auto *lab1 = p.findChild<QLabel *>("lab1");
    auto *lab2 = p.findChild<QLabel *>("lab2");
    p.setShowType(1);
    EXPECT_FALSE(lab2->isHidden());
    // Frame: W = 1125, H = 825 twips; the caption sits at (W - 45) * 0.1 = 108 twips.
    const auto &lines = p.Lines();
    // The top of the frame lines is half the caption height, converted at 15 twips per pixel and
    // rounded to the nearest twip.
    const int yTop = static_cast<int>(std::nearbyint(cap->height() * 15 / 2.0));
    EXPECT_EQ(lines[0], QLine(15, yTop, 15, 795));
    EXPECT_EQ(lines[1], QLine(15, 795, 1095, 795));
    EXPECT_EQ(lines[2], QLine(1095, 795, 1095, yTop));
    EXPECT_EQ(lines[4], QLine(15, yTop, 108, yTop));
    // 108 twips divided by 15 is 7.2 pixels, so the caption's pixel x is 7.
    EXPECT_EQ(cap->x(), 7); // 108 twips

    p.setShowType(0);
    EXPECT_TRUE(lab2->isHidden());
    const QPoint centred = lab1->pos();
    // Mode 2 hides lab2 just as mode 0 does, but it does not move lab1 back to the centre.
    p.setShowType(2); // labels stay where they were
    EXPECT_TRUE(lab2->isHidden());
    EXPECT_EQ(lab1->pos(), centred);
}

TEST(DataPane, MouseEventsCarryTheIndex)
{
    DataPane p(7);
    p.resize(75, 55);
    p.setShowType(1);
    QSignalSpy up(&p, &DataPane::MouseUp);
    QSignalSpy dbl(&p, &DataPane::DblClick);
    // The release is at pixel (2, 3) on lab1. The signal carries panel index 7, button code 2 and,
    // in its fourth argument, x converted to twips: 2 * 15 = 30.
    QTest::mouseRelease(p.findChild<QLabel *>("lab1"), Qt::RightButton, {}, QPoint(2, 3));
    ASSERT_EQ(up.count(), 1);
    EXPECT_EQ(up.at(0).at(0).toInt(), 7);
    EXPECT_EQ(up.at(0).at(1).toInt(), 2); // right button
    EXPECT_EQ(up.at(0).at(3).toFloat(), 30.0f); // label coordinates in twips
    QTest::mouseDClick(&p, Qt::LeftButton, {}, QPoint(40, 45));
    EXPECT_EQ(dbl.count(), 1);
    // A release on the caption label emits no MouseUp, so the count stays at 1.
    QTest::mouseRelease(p.findChild<QLabel *>("labCaption"), Qt::LeftButton);
    EXPECT_EQ(up.count(), 1); // the caption raises nothing
}

TEST(DataPane, EveryReadingFitsTheDefaultPanelCentred)
{
    // Measured with the fonts installed here, as the monitor sets up its panels.
    SubstituteMissingFonts();
    QWidget window;
    DataPane p(1, &window);
    p.TempUnit = "℃";
    p.RHUnit = "%";
    QFont f("Consolas");
    f.setBold(true);
    f.setPointSize(14);
    p.setLabFont(f);
    p.setShowType(1);
    p.resize(75, 55);
    window.show();
    const QRect inside(0, 0, 75, 55);
    const auto check = [&](const QLabel *l) {
        const QRect g = l->geometry();
        EXPECT_TRUE(inside.contains(g)) << l->text().toStdString() << " at " << g.x() << "," << g.y() << " "
                                        << g.width() << "x" << g.height();
        // Centring check: the left gap must equal the right gap within one pixel. Because right()
        // is inclusive, the right gap is 75 - 1 - right().
        EXPECT_LE(std::abs(g.left() - (75 - 1 - g.right())), 1) << l->text().toStdString() << " is not centred";
    };
    // The unit is drawn, not just measured: a face can map ℃ to an empty glyph.
    {
        QImage img(64, 64, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter painter(&img);
        painter.setFont(p.LabFont());
        painter.setPen(Qt::black);
        painter.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("℃"));
        painter.end();
        // Counts pixels darker than mid-grey. More than 20 such pixels means the glyph really left
        // ink.
        int ink = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                ink += qGray(img.pixel(x, y)) < 128 ? 1 : 0;
        EXPECT_GT(ink, 20) << "℃ is not drawn";
    }
    // Temperatures run from -99.9 to 125.0 in steps of 0.1, with humidity clamped to 0.0..100.0.
    // Every pair must leave both labels inside the panel and centred.
    for (int tenths = -999; tenths <= 1250; ++tenths) {
        const QString v = QString::number(tenths / 10.0, 'f', 1);
        p.SetValue(v, QString::number(std::clamp(tenths, 0, 1000) / 10.0, 'f', 1));
        check(p.findChild<QLabel *>("lab1"));
        check(p.findChild<QLabel *>("lab2"));
        // Stops at the first failing reading, so one bad width does not produce thousands of
        // failures.
        if (HasFailure())
            return;
    }
}

TEST(DataPane, PanelsAreOpaque)
{
    DataPane p;
    // Auto-fill, with a Window colour taken from the application's Button colour, makes the panel
    // paint its own background instead of showing the main window through it.
    EXPECT_TRUE(p.autoFillBackground());
    EXPECT_EQ(p.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
}
