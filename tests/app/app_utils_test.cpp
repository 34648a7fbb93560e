/*
 * Tests for the registry store, the font installer, the window helpers, the splash and about box,
 * and program start-up. They cover registry path rules, installing fonts once, opacity clamping,
 * the event hook, splash timing under a virtual clock, and command-line answers given before any
 * window exists.
 */
#include "app/fonts.h"
#include "app/frm_splash.h"
#include "core/registry.h"
#include "app/program_start.h"
#include "widgets/window_utils.h"
#include "support/virtual_runtime.h"

#include <QApplication>
#include <QDir>
#include <QFontDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QFile>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The registry key the font entries are read back from in both the registry and the font tests.
const QString kFontsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// Creates the parent folders and a small file. A failing ASSERT_TRUE returns only from this
// helper, so the calling test goes on.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("font");
}

// Records every key that reaches the widget itself, which shows which events the hook passed on.
class KeyRecorder : public QWidget {
public:
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent *e) override { keys << e->key(); }
};

QColor textColour(const QLabel *l) { return l->palette().color(QPalette::WindowText); }

} // namespace

// A missing value reads as "Error" and a written value reads back trimmed. A path without a known
// root reports "Incorrect Format" through message and reads empty, as does a trailing backslash on
// write, and an unknown root reads empty.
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

// Four font files are copied and registered with a single broadcast; a second run finds them all
// registered and neither copies nor broadcasts.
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
    // The case-differing entry makes one font install again; after that, adding the same file
    // directly returns 0.
    EXPECT_EQ(installer.InstallFonts(source), 1);
    EXPECT_EQ(installer.AddFontFile(source + "/consola.ttf", "Consolas (TrueType)"), 0);

    // A missing folder or file installs nothing and records nothing.
    EXPECT_EQ(installer.InstallFonts(dir.filePath("nowhere")), 0);
    EXPECT_EQ(installer.AddFontFile(dir.filePath("prog/fonts/missing.ttf"), "Missing (TrueType)"), 0);
    EXPECT_EQ(reg.RegReadString(kFontsKey, "Missing (TrueType)"), "Error");
    // The second broadcast comes from the reinstall above; the missing folder and the missing file
    // add none.
    EXPECT_EQ(broadcasts, 2);
}

// 300 is clamped to 255 and -4 to 0, both written back through the reference, while the top-most
// and click-through flags follow the arguments.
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

// A is taken by the handler, so sendEvent reports it handled and the widget never sees it; B is
// passed on and reaches keyPressEvent. After unhooking, A reaches the widget and the handler's
// count stays at 2.
TEST(WindowUtils, HookHandsEventsToTheHandlerAndPassesTheRestOn)
{
    KeyRecorder w;
    iSubclass hook;
    int seen = 0;
    hook.setHandler([&](QObject *o, QEvent *e, long &result) {
        seen += e->type() == QEvent::KeyPress ? 1 : 0;
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_A) {
            result = 1;
            return true; // taken
        }
        result = 0;
        return iSubclass::CallDefaultWindowProc(o, e);
    });
    hook.SetMsgHook(&w);
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_TRUE(QCoreApplication::sendEvent(&w, &a));
    EXPECT_EQ(hook.LastResult(), 1);
    QKeyEvent b(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &b);
    EXPECT_EQ(hook.LastResult(), 0);
    EXPECT_EQ(w.keys, QList<int>{Qt::Key_B}); // what was passed on reached the window, nothing else
    EXPECT_EQ(seen, 2);

    hook.SetMsgUnHook();
    QKeyEvent again(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &again);
    EXPECT_EQ(w.keys, (QList<int>{Qt::Key_B, Qt::Key_A})); // as without a hook
    EXPECT_EQ(seen, 2);
}

// Runs on a virtual clock: the main-window callback fires at 300, and the splash is still visible
// at 2999 but gone at 3000, which with ticks 100 apart is the thirtieth tick. Closing only posts a
// deferred delete, so posted events are flushed before the QPointer is checked.
TEST(Splash, TheLiteEditionsSplashNamesItAndClosesAtTheThirtiethTick)
{
    rt::VirtualRuntime rt;
    QTemporaryDir dir;
    ProgramContext ctx(rt, dir.path(), Edition::Lite);
    ctx.startupFlag = true;
    uint64_t shownAt = 0;
    QPointer<frmSplash> splash = new frmSplash(ctx, [&] { shownAt = rt.now(); });
    EXPECT_EQ(splash->findChild<QLabel *>("Label1")->text(), "RS485温湿度监控系统 Norvane V1.0");
    splash->show();
    rt.advance(2999);
    EXPECT_EQ(shownAt, 300u);
    ASSERT_FALSE(splash.isNull());
    EXPECT_TRUE(splash->isVisible());
    rt.advance(1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(splash.isNull());
}

// This edition's splash shows the main window at 300, clears startupFlag, and closes at 1000.
TEST(Splash, ShowsTheMainWindowAtTheThirdTickAndClosesAtTheTenth)
{
    rt::VirtualRuntime rt;
    QTemporaryDir dir;
    ProgramContext ctx(rt, dir.path());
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
    // With startupFlag set again, a click at 150, before the third tick, still calls the callback,
    // which raises the count to 2.
    QPointer<frmSplash> early = new frmSplash(ctx, [&] { ++mainShown; });
    early->show();
    rt.advance(150);
    QTest::mouseClick(early.data(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(mainShown, 2);
}

// The window must be exposed first so QTest's mouse moves are delivered like real ones. The URL
// label is blue under the mouse and turns black once the mouse moves to the frame's corner.
TEST(Splash, WebAddressTurnsBlueUnderTheMouse)
{
    rt::VirtualRuntime rt;
    QTemporaryDir dir;
    ProgramContext ctx(rt, dir.path());
    QPointer<frmSplash> about = new frmSplash(ctx, nullptr);
    about->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about.data()));
    auto *url = about->findChild<QLabel *>("labURL");
    auto *frame = about->findChild<QWidget *>("Frame1");

    // Real mouse moves through the window, as the desktop delivers them.
    QTest::mouseMove(url, url->rect().center());
    EXPECT_EQ(textColour(url), QColor(Qt::blue));
    QTest::mouseMove(frame, QPoint(frame->width() - 3, frame->height() - 3));
    EXPECT_EQ(textColour(url), QColor(Qt::black));
    QTest::mouseMove(url, QPoint(2, 2));
    EXPECT_EQ(textColour(url), QColor(Qt::blue));
    delete about;
}

// ShowAbout reuses the box held in open instead of making another. Once a click closes it and the
// deferred delete runs, open is null and the next call makes a new visible box.
TEST(Splash, AboutRaisesTheBoxThatIsOpen)
{
    rt::VirtualRuntime rt;
    QTemporaryDir dir;
    ProgramContext ctx(rt, dir.path());
    const auto openBoxes = [] {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += qobject_cast<frmSplash *>(w) && w->isVisible() ? 1 : 0;
        return n;
    };
    QPointer<frmSplash> open;
    frmSplash *first = frmSplash::ShowAbout(ctx, open);
    frmSplash *second = frmSplash::ShowAbout(ctx, open);
    EXPECT_EQ(first, second);
    EXPECT_EQ(openBoxes(), 1);

    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(10, 10)); // closes it
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull());
    EXPECT_EQ(openBoxes(), 0);
    frmSplash *third = frmSplash::ShowAbout(ctx, open);
    EXPECT_TRUE(third->isVisible());
    EXPECT_EQ(openBoxes(), 1);
    delete third;
}

// Each case gets a fresh parser with the same three options. Help and version answer on out with
// exit code 0, errors answer on err with exit code 2, and Qt's -platform option passes through and
// never appears in the help.
TEST(ProgramStart, CommandLineIsAnsweredBeforeAnyWindow)
{
    const struct {
        QStringList args;
        bool proceed;
        int exitCode;
        const char *inOut;
        const char *inErr;
    } cases[] = {
        {{"--start", "--data-dir", "/tmp/x"}, true, 0, "", ""},
        {{"-platform", "offscreen", "--record"}, true, 0, "", ""}, // Qt's own options are left to Qt
        {{"--help"}, false, 0, "Usage: thmon [options]", ""},
        {{"--help-all"}, false, 0, "--data-dir", ""},
        {{"-h"}, false, 0, "--start", ""},
        {{"--version"}, false, 0, "RS485温湿度监控系统 Norvane V2.0", ""},
        {{"--bogus"}, false, 2, "", "thmon: Unknown option 'bogus'."},
        {{"--data-dir"}, false, 2, "", "thmon: Missing value after '--data-dir'."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QCommandLineParser parser;
        const QCommandLineOption dataDir("data-dir", "folder", "DIR");
        const QCommandLineOption start("start", "start");
        const QCommandLineOption record("record", "record");
        parser.addOptions({dataDir, start, record});
        const CommandLineOutcome o =
            parseCommandLine(parser, QStringList{"thmon"} + c.args, "thmon", "RS485温湿度监控系统 Norvane V2.0");
        EXPECT_EQ(o.proceed, c.proceed);
        EXPECT_EQ(o.exitCode, c.exitCode);
        EXPECT_TRUE(o.out.contains(QString::fromUtf8(c.inOut))) << o.out.toStdString();
        EXPECT_TRUE(o.err.contains(QString::fromUtf8(c.inErr))) << o.err.toStdString();
        EXPECT_FALSE(o.out.contains("platform")); // hidden from the help
    }
}

// After InitApplication, Qt's standard buttons and the font dialog show Chinese texts.
TEST(ProgramStart, QtsOwnTextsAreChineseAndTitlesStayAsSet)
{
    InitApplication("thmon", "2.0");
    // Without a display name of its own the platform appends nothing to window titles.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "thmon");

    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Yes | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), "确定");
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().left(1), "是");
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), "取消");
    QFontDialog fonts;
    EXPECT_EQ(fonts.windowTitle(), "选择字体");
}
