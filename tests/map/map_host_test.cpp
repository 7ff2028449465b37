#include "map/map_host.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QQuickWidget>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <gtest/gtest.h>

#include "map/map_rendering.h"
#include "map_test_support.h"
#include "support/test_support.h"

namespace norvik::testing {
namespace {

TEST(MapPagePath, MapTypeZeroIsBaiduAndEveryOtherValueGaode) {
    struct Case {
        int map_type;
        const char* file;
    };
    const Case cases[] = {{0, "/bmap.html"}, {1, "/gdmap.html"}, {7, "/gdmap.html"}, {-1, "/gdmap.html"}};
    for (const auto& c : cases) {
        EXPECT_EQ(MapHost::mapPagePath("/opt/norvik/bin", c.map_type), QString("/opt/norvik/bin") + c.file)
            << "map_type " << c.map_type;
    }
}

TEST(MapRendering, OpenGLDrawnByTheProcessorIsKnownByItsName) {
    const struct {
        const char* renderer;
        bool software;
    } cases[] = {{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
                 {"softpipe", true},
                 {"Software Rasterizer", true},
                 {"swrast", true},
                 {"", true},  // no context could be made
                 {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                 {"NVIDIA GeForce MX150/PCIe/SSE2", false},
                 {"AMD Radeon Vega 8 Graphics (raven, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false}};
    for (const auto& c : cases) EXPECT_EQ(isSoftwareOpenGL(QString::fromLatin1(c.renderer)), c.software) << c.renderer;
}

// A window shaped like the main window's map area: Panel2 holding Panel4, with
// a side panel beside it.
class MapHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        services.services.appDir = executableDir();
        window.resize(1069, 875);
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 69, 0, 0);
        layout->setSpacing(0);
        Panel2 = new QWidget(&window);
        auto* panel2Layout = new QHBoxLayout(Panel2);
        panel2Layout->setContentsMargins(0, 0, 0, 0);
        Panel4 = new QWidget(Panel2);
        panel2Layout->addWidget(Panel4);
        auto* Panel1 = new QWidget(&window);
        Panel1->setFixedWidth(302);
        layout->addWidget(Panel2, 1);
        layout->addWidget(Panel1);
        host = std::make_unique<MapHost>(Panel4, services.services, &window);
        window.show();
    }

    QWebEnginePage& page() { return *host->WebBrowser1()->page(); }

    bool waitForLoad() {
        QSignalSpy finished(&page(), &QWebEnginePage::loadFinished);
        return waitUntil([&] { return !finished.isEmpty(); }, 20000) && finished.first().first().toBool();
    }

    TestServices services;
    QWidget window;
    QWidget* Panel2 = nullptr;
    QWidget* Panel4 = nullptr;
    std::unique_ptr<MapHost> host;
};

TEST_F(MapHostTest, BrowserCoversPanel4AndFollowsWindowResizes) {
    auto* browser = window.findChild<QWebEngineView*>("WebBrowser1");
    ASSERT_EQ(browser, host->WebBrowser1());
    ASSERT_TRUE(waitUntil([&] { return Panel4->width() > 0; }));
    EXPECT_EQ(browser->parentWidget(), Panel4->parentWidget());
    EXPECT_EQ(browser->geometry(), Panel4->geometry());
    EXPECT_EQ(Panel4->size(), QSize(767, 806));

    for (const QSize size : {QSize(1400, 1000), QSize(700, 500), QSize(1069, 875)}) {
        window.resize(size);
        ASSERT_TRUE(waitUntil([&] { return Panel4->width() == size.width() - 302; }));
        EXPECT_EQ(browser->geometry(), Panel4->geometry());
        EXPECT_EQ(browser->size(), QSize(size.width() - 302, size.height() - 69));
    }
}

// The browser draws its page the way the program chose when it started (the
// test program chooses as the program does): without a graphics card, on the
// processor, so that no repaint of the window waits for OpenGL.
TEST_F(MapHostTest, TheMapIsDrawnTheWayChosenForThisMachine) {
    const MapRendering chosen = chooseMapRendering();  // the same machine gives the same answer
    QQuickWidget* drawn = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (drawn = host->WebBrowser1()->findChild<QQuickWidget*>()) != nullptr; }));
    const bool software = drawn->quickWindow()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    EXPECT_EQ(software, chosen == MapRendering::Software);
}

TEST_F(MapHostTest, PageIsTakenFromTheExecutableFolderWhateverTheWorkingDirectory) {
    QTemporaryDir elsewhere;
    for (const char* decoy : {"bmap.html", "gdmap.html"}) {
        QFile file(elsewhere.filePath(decoy));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html><head><title>decoy</title></head></html>");
    }
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));

    struct Case {
        int map_type;
        const char* file;
        const char* title;
    };
    const Case cases[] = {{0, "/bmap.html", "Norvik track — Baidu map"},
                          {1, "/gdmap.html", "Norvik track — Gaode map"},
                          {7, "/gdmap.html", "Norvik track — Gaode map"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.map_type);
        host->loadMapPage(c.map_type);
        EXPECT_EQ(host->WebBrowser1()->url(), QUrl::fromLocalFile(executableDir() + c.file));
        ASSERT_TRUE(waitForLoad());
        EXPECT_EQ(evaluate(page(), "document.title").toString(), QString::fromUtf8(c.title));
        EXPECT_TRUE(evaluate(page(), "typeof add_line === 'function' && typeof L === 'object'").toBool());
    }
    QDir::setCurrent(previous);
    EXPECT_TRUE(services.dialogs.entries.empty());
}

TEST_F(MapHostTest, TheBrowserStaysOnItsMapPageAndOffersNoMenu) {
    EXPECT_EQ(host->WebBrowser1()->contextMenuPolicy(), Qt::NoContextMenu);
    host->loadMapPage(0);
    ASSERT_TRUE(waitForLoad());
    const QUrl mapUrl = QUrl::fromLocalFile(executableDir() + "/bmap.html");
    QTemporaryDir elsewhere;
    QFile other(elsewhere.filePath("other.html"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("<html><head><title>other</title></head></html>");
    other.close();
    // A page script and a clicked link both try to go elsewhere.
    const QString target = QUrl::fromLocalFile(other.fileName()).toString();
    evaluate(page(), QStringLiteral("window.location.href = '%1'; ''").arg(target));
    evaluate(page(), QStringLiteral("var a = document.createElement('a'); a.href = '%1'; document.body.appendChild(a);"
                                    " a.click(); ''")
                         .arg(target));
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(page().url(), mapUrl);
    EXPECT_EQ(evaluate(page(), "document.title").toString(), QStringLiteral("Norvik track — Baidu map"));
}

TEST_F(MapHostTest, LoadedDocumentHasNoScrollBarsAndCallsWork) {
    host->loadMapPage(0);
    ASSERT_TRUE(waitForLoad());
    ASSERT_TRUE(waitUntil([&] {
        return evaluate(page(),
                        "getComputedStyle(document.documentElement).overflow === 'hidden' && "
                        "document.body.getAttribute('scroll') === 'no'")
            .toBool();
    }));
    const PageCallResult result = callAndWait(host->mapPage(), "showInfo", {"host"});
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.value, "showInfo: host");
}

TEST_F(MapHostTest, BorderStyleFollowsTheFlag) {
    host->loadMapPage(1);
    ASSERT_TRUE(waitForLoad());
    host->WB_Set3DBorderStyle(false);
    EXPECT_TRUE(waitUntil([&] { return evaluate(page(), "document.body.style.borderStyle").toString() == "none"; }));
    host->WB_Set3DBorderStyle(true);
    EXPECT_TRUE(waitUntil([&] { return evaluate(page(), "document.body.style.borderStyle").toString().isEmpty(); }));
}

TEST_F(MapHostTest, BorderStyleWithoutADocumentBodyReportsNothing) {
    QTemporaryDir folder;
    QFile file(folder.filePath("picture.svg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"></svg>)");
    file.close();
    ASSERT_TRUE(loadAndWait(page(), QUrl::fromLocalFile(folder.filePath("picture.svg"))));
    // Completing such a document is itself an error; only the border style is under test here.
    ASSERT_TRUE(waitUntil([&] { return !services.dialogs.errors().isEmpty(); }));
    services.dialogs.clear();

    host->WB_Set3DBorderStyle(false);
    host->WB_Set3DBorderStyle(true);
    // Scripts run in order, so once this answers the border scripts have run.
    EXPECT_TRUE(evaluate(page(), "document.body === null").toBool());
    QTest::qWait(20);
    EXPECT_TRUE(services.dialogs.entries.empty());
}

TEST_F(MapHostTest, DocumentWithoutBodyShowsTheErrorOnCompletion) {
    QTemporaryDir folder;
    QFile file(folder.filePath("picture.svg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"></svg>)");
    file.close();
    host->WebBrowser1()->setUrl(QUrl::fromLocalFile(folder.filePath("picture.svg")));
    ASSERT_TRUE(waitUntil([&] { return !services.dialogs.errors().isEmpty(); }, 20000));
    EXPECT_EQ(services.dialogs.errors().size(), 1);
}

TEST_F(MapHostTest, MissingPageFileMakesCallsFail) {
    services.services.appDir = QDir::tempPath() + "/norvik-no-such-folder";
    host->loadMapPage(0);
    waitUntil([&] { return !page().isLoading(); }, 20000);
    const PageCallResult result = callAndWait(host->mapPage(), "add_line", {"1", "2", "3", "4"});
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
}

}  // namespace
}  // namespace norvik::testing
