#include "app/fonts.h"
#include "app/frm_splash.h"
#include "core/registry.h"
#include "app/window_utils.h"
#include "support/virtual_runtime.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kFontsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("font");
}

} // namespace

TEST(Registry, PathRulesAndValues)
{
    QTemporaryDir dir;
    RegistryStore reg(dir.filePath("registry.ini"));
    QStringList messages;
    reg.message = [&](const QString &m) { messages << m; };

    EXPECT_EQ(reg.RegReadString(kFontsKey, "Consolas (TrueType)"), "Error");
    reg.RegWriteString(kFontsKey, "Consolas (TrueType)", " consola.ttf ");
    EXPECT_EQ(reg.RegReadString(kFontsKey, "Consolas (TrueType)"), "consola.ttf");
    EXPECT_EQ(reg.RegReadString("HKEY_CURRENT_USER", "top"), "Error"); // no sub-key: the root itself

    EXPECT_EQ(reg.RegReadString("SOFTWARE\\x", "v"), "");
    reg.RegWriteString("HKEY_CURRENT_USER\\x\\", "v", "t");
    EXPECT_EQ(messages, (QStringList{"Incorrect Format:\n\nSOFTWARE\\x", "Incorrect Format:\n\nHKEY_CURRENT_USER\\x\\"}));
    EXPECT_EQ(reg.RegReadString("HKEY_NOWHERE\\x", "v"), ""); // unknown root: nothing done
}

TEST(Fonts, InstalledOnceAndBroadcastOnce)
{
    QTemporaryDir dir;
    RegistryStore reg(dir.filePath("registry.ini"));
    int broadcasts = 0;
    FontInstaller installer{dir.filePath("target"), &reg, [&] { ++broadcasts; }};
    const QString source = dir.filePath("prog/fonts");
    for (const char *f : {"consola.ttf", "consolab.ttf", "consolai.ttf", "consolaz.ttf"})
        touch(source + "/" + f);

    EXPECT_EQ(installer.InstallFonts(source), 4);
    EXPECT_EQ(broadcasts, 1);
    EXPECT_TRUE(QFile::exists(dir.filePath("target/consolab.ttf")));
    EXPECT_EQ(reg.RegReadString(kFontsKey, "Consolas Bold (TrueType)"), "consolab.ttf");
    EXPECT_EQ(installer.InstallFonts(source), 0);
    EXPECT_EQ(broadcasts, 1);

    // Listed under a name that differs in case: installed again at every start.
    reg.RegWriteString(kFontsKey, "Consolas (TrueType)", "CONSOLA.TTF");
    EXPECT_EQ(installer.InstallFonts(source), 1);
    EXPECT_EQ(installer.AddFontFile(source + "/consola.ttf", "Consolas (TrueType)"), 0);

    // A missing folder or file installs nothing and records nothing.
    EXPECT_EQ(installer.InstallFonts(dir.filePath("nowhere")), 0);
    EXPECT_EQ(installer.AddFontFile(dir.filePath("prog/fonts/missing.ttf"), "Missing (TrueType)"), 0);
    EXPECT_EQ(reg.RegReadString(kFontsKey, "Missing (TrueType)"), "Error");
    EXPECT_EQ(broadcasts, 2);
}

TEST(WindowUtils, TopAlphaClampsTheOpacity)
{
    QWidget w;
    int opacity = 300;
    SetWindowTopAlpha(&w, true, opacity, false);
    EXPECT_EQ(opacity, 255);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    opacity = -4;
    SetWindowTopAlpha(&w, false, opacity, true);
    EXPECT_EQ(opacity, 0);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowTransparentForInput);
}

TEST(WindowUtils, HookHandsEventsToTheHandlerAndPassesTheRestOn)
{
    QWidget w;
    iSubclass hook;
    int seen = 0;
    hook.setHandler([&](QObject *o, QEvent *e, long &result) {
        ++seen;
        if (e->type() == QEvent::KeyPress) {
            result = 1;
            return true; // taken
        }
        return iSubclass::CallDefaultWindowProc(o, e);
    });
    hook.SetMsgHook(&w);
    w.show();
    w.resize(120, 80);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(w.size(), QSize(120, 80)); // passed on
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_TRUE(QCoreApplication::sendEvent(&w, &key) || key.isAccepted());
    EXPECT_EQ(hook.LastResult(), 1);
    hook.SetMsgUnHook();
    const int before = seen;
    w.resize(100, 70);
    EXPECT_EQ(seen, before);
}

TEST(Splash, ShowsTheMainWindowAtTheThirdTickAndClosesAtTheTenth)
{
    rt::VirtualRuntime rt;
    QTemporaryDir dir;
    AppContext ctx(rt, dir.path(), {});
    ctx.startupFlag = true;
    int mainShown = 0;
    uint64_t shownAt = 0;
    QPointer<frmSplash> splash = new frmSplash(ctx, [&] {
        ++mainShown;
        shownAt = rt.now();
    });
    EXPECT_EQ(splash->findChild<QLabel *>("Label1")->text(), "RS485温湿度监控系统 Norvane V2.0");
    splash->show();
    rt.advance(999);
    EXPECT_EQ(mainShown, 1);
    EXPECT_EQ(shownAt, 300u);
    EXPECT_FALSE(ctx.startupFlag);
    ASSERT_FALSE(splash.isNull());
    EXPECT_TRUE(splash->isVisible());
    rt.advance(1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(splash.isNull()); // closed (and deleted) at the tenth tick

    // As an about box: no timer, stays until clicked.
    QPointer<frmSplash> about = new frmSplash(ctx, [&] { ++mainShown; });
    about->show();
    rt.advance(5000);
    EXPECT_TRUE(about->isVisible());
    QTest::mouseClick(about.data(), Qt::LeftButton, {}, QPoint(10, 10));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(about.isNull());
    EXPECT_EQ(mainShown, 1);

    // A click before the third tick still opens the main window.
    ctx.startupFlag = true;
    QPointer<frmSplash> early = new frmSplash(ctx, [&] { ++mainShown; });
    early->show();
    rt.advance(150);
    QTest::mouseClick(early.data(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(mainShown, 2);
}
