#pragma once
// The monitor as the program assembles it, with its main window on the offscreen platform and
// virtual time (see ServiceFixture).

#include "main_window/frm_main.h"
#include "support/service_fixture.h"

struct MainFixture : ServiceFixture {
    explicit MainFixture(const std::function<void(Settings &)> &configure = {},
                         const std::function<void(AppContext &)> &prepare = {}, Edition edition = Edition::Monitor,
                         bool database = false)
        : ServiceFixture(configure, prepare, edition, database, false)
    {
        win = std::make_unique<frmMain>(*ctx, monitor->WindowLinks());
        monitor->Start();
        win->resize(900, 700);
        win->show(); // the resize reaches the window, which lays itself out
    }

    QString shown(int addr, const char *label = "lab1") const
    {
        return win->Pane(addr)->findChild<QLabel *>(label)->text();
    }
    QColor colour(int addr, const char *label = "lab1") const
    {
        return win->Pane(addr)->findChild<QLabel *>(label)->palette().color(QPalette::WindowText);
    }

    std::unique_ptr<frmMain> win;
};
