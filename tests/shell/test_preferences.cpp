#include "FileModels.h"
#include "HistoryViewController.h"
#include "MainWindowController.h"
#include "MuDocumentController.h"
#include "PXMTabBarItem.h"
#include "PXMTabView.h"
#include "Plist.h"
#include "SQLTool.h"
#include "ScaleCustomWindowController.h"
#include "SetupControler.h"
#include "SetupInfo.h"
#include "TestEnv.h"
#include "support_opening.h"
#include "support_shell.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using qn::SetupControler;
namespace t = qn::test;
namespace keys = qn::setupkeys;

namespace {

class Preferences : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(qn::setupInfoPath());
        QDir(qn::setupInfoPath()).removeRecursively();
        qn::SQLTool::sharedSQLTool().deleteAllHistoryData();
    }
    void TearDown() override
    {
        QFile::remove(qn::setupInfoPath());
        QDir(qn::setupInfoPath()).removeRecursively();
        qn::SQLTool::sharedSQLTool().deleteAllHistoryData();
    }
    static QVariantMap stored() { return qn::plistReadFile(qn::setupInfoPath(), qn::kSettingsPlistBound).toMap(); }
};

// The main window with the preferences sheet and documents.
class PreferencesWindow : public Preferences {
protected:
    void SetUp() override
    {
        Preferences::SetUp();
        t::setLaunchedBefore(true);
        t::removeScreenInfo();
        w = std::make_unique<qn::MainWindowController>(services);
        w->showWindow();
        w->window()->resize(1000, 800);
        dir = t::freshFolder("prefs-docs");
    }
    void TearDown() override
    {
        w.reset();
        t::flushDeletes();
        Preferences::TearDown();
    }
    // Opens a PDF and waits for its tab; the document, or none.
    qn::MuDocumentController *open(const QString &name)
    {
        const QString path = t::writeOpeningPdf(dir + "/" + name + ".pdf", 2);
        w->openDocumentWithFilePath(path, nullptr);
        const qsizetype index = w->documentControllers.size() - 1;
        auto *item = w->tabView->tabViewItemAtIndex(index);
        if (!item || !t::waitUntil([&] { return item->itemType().startsWith("FILE-"); }))
            return nullptr;
        QCoreApplication::processEvents();
        return qobject_cast<qn::MuDocumentController *>(w->documentControllers.at(index));
    }
    // Confirms the shown sheet with a zoom text.
    void confirmWith(const QString &zoom)
    {
        ASSERT_TRUE(w->setupVC);
        w->setupVC->zoomBox->setCurrentText(zoom);
        ASSERT_EQ(w->setupVC->zoomBox->currentText(), zoom);
        w->setupVC->ensureButton->click();
    }

    std::shared_ptr<t::FakeStartServices> services = std::make_shared<t::FakeStartServices>();
    std::unique_ptr<qn::MainWindowController> w;
    QString dir;
};

} // namespace

TEST(SetupInfoFile, OnlyAnExactNoSwitchesOff)
{
    const QString path = t::freshFolder("setupinfo") + "/setupInfo.plist";
    EXPECT_TRUE(qn::keepsHistory(path)) << "no file";
    const struct {
        QVariant value;
        bool on;
    } cases[] = {
        {"NO", false}, {"no", true}, {"No", true}, {" NO", true}, {"YES", true}, {"", true}, {QVariant(), true},
    };
    for (const auto &c : cases) {
        QVariantMap info{{keys::kScale, "100%"}};
        if (c.value.isValid())
            info.insert(keys::kKeepHistory, c.value);
        ASSERT_TRUE(qn::plistWriteFile(path, info));
        EXPECT_EQ(qn::keepsHistory(path), c.on) << c.value.toString().toStdString();
        EXPECT_EQ(qn::setupValueIsOn(info, keys::kKeepHistory), c.on);
    }
    t::writeFile(path, "not a property list");
    EXPECT_FALSE(qn::readSetupInfo(path).has_value());
    EXPECT_TRUE(qn::keepsHistory(path));
    ASSERT_TRUE(qn::plistWriteFile(path, QVariantList{"NO"}));
    EXPECT_FALSE(qn::readSetupInfo(path).has_value()) << "an array is not the preferences";
}

// Without a file the sheet keeps its own states; with one, each box is on
// unless its value is exactly "NO", and the zoom box shows the stored text.
TEST_F(Preferences, SheetFillsFromTheFile)
{
    const struct {
        const char *name;
        std::optional<QVariantMap> file;
        QString zoom;
        bool keepLocation, checkUpdate, keepHistory;
    } cases[] = {
        {"no file", std::nullopt, "适合页面", true, true, true},
        {"stored values",
         QVariantMap{{keys::kScale, "200%"}, {keys::kKeepLocation, "NO"}, {keys::kCheckUpdate, "yes"},
                     {keys::kKeepHistory, "No"}},
         "200%", false, true, true},
        {"keys missing", QVariantMap{{keys::kKeepHistory, "NO"}}, "适合页面", true, true, false},
        {"unknown zoom", QVariantMap{{keys::kScale, "333%"}, {keys::kCheckUpdate, "NO"}}, "适合页面", true, false,
         true},
        {"a label", QVariantMap{{keys::kScale, "适合内容"}}, "适合内容", true, true, true},
    };
    for (const auto &c : cases) {
        QFile::remove(qn::setupInfoPath());
        if (c.file) {
            ASSERT_TRUE(qn::plistWriteFile(qn::setupInfoPath(), *c.file));
        }
        SetupControler sheet;
        EXPECT_EQ(sheet.zoomBox->currentText(), c.zoom) << c.name;
        EXPECT_EQ(sheet.laoutBox->currentText(), "单页") << c.name;
        EXPECT_EQ(sheet.keepLocationButton->isChecked(), c.keepLocation) << c.name;
        EXPECT_EQ(sheet.checkUpdateButton->isChecked(), c.checkUpdate) << c.name;
        EXPECT_EQ(sheet.keephistoryButton->isChecked(), c.keepHistory) << c.name;
    }
    // The zoom box offers the zoom menu's labels and its fourteen ratios.
    SetupControler sheet;
    QStringList items;
    for (int i = 0; i < sheet.zoomBox->count(); ++i)
        items << sheet.zoomBox->itemText(i);
    EXPECT_EQ(items.mid(0, 4), (QStringList{"适合页面", "实际大小", "适合宽度", "适合内容"}));
    EXPECT_EQ(items.mid(4), qn::ScaleCustomWindowController::entryTexts());
    EXPECT_GE(sheet.laoutBox->findText("自定义缩放宽度"), 0);
}

// Confirm writes exactly the four keys (nothing of the old file), "NO"
// only for the boxes turned off, then runs ensureblock; cancel leaves the
// file byte for byte and runs closeClick.
TEST_F(Preferences, ConfirmWritesFourKeysCancelLeavesTheFile)
{
    const QByteArray before = qn::plistToXml(QVariantMap{{keys::kScale, "50%"}, {"someOtherKey", "kept?"}}) + "\n";
    ASSERT_TRUE(t::writeFile(qn::setupInfoPath(), before));
    {
        SetupControler sheet;
        int closed = 0, ensured = 0;
        sheet.closeClick = [&] { ++closed; };
        sheet.ensureblock = [&](const QString &, const QString &) { ++ensured; };
        sheet.show();
        EXPECT_EQ(sheet.zoomBox->currentText(), "50%");
        sheet.zoomBox->setCurrentText("200%");
        sheet.keephistoryButton->setChecked(false);
        sheet.cancelButton->click();
        EXPECT_EQ(t::readFile(qn::setupInfoPath()), before);
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(ensured, 0);
        EXPECT_FALSE(sheet.isVisible());
        // Esc cancels too.
        sheet.show();
        QTest::keyClick(&sheet, Qt::Key_Escape);
        EXPECT_EQ(closed, 2);
        EXPECT_EQ(t::readFile(qn::setupInfoPath()), before);
    }
    SetupControler sheet;
    QStringList ensured;
    sheet.ensureblock = [&](const QString &layout, const QString &zoom) { ensured << layout << zoom; };
    sheet.zoomBox->setCurrentText("200%");
    sheet.keephistoryButton->setChecked(false);
    sheet.checkUpdateButton->setCheckState(Qt::PartiallyChecked);
    sheet.ensureButton->click();
    const QVariantMap expected{{keys::kScale, "200%"},
                               {keys::kKeepLocation, "YES"},
                               {keys::kCheckUpdate, "YES"},
                               {keys::kKeepHistory, "NO"}};
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(ensured, (QStringList{"单页", "200%"}));
}

TEST_F(Preferences, NoFileConfirmWritesAllFourKeys)
{
    SetupControler sheet;
    sheet.ensureButton->click();
    EXPECT_EQ(stored(), (QVariantMap{{keys::kScale, "适合页面"},
                                     {keys::kKeepLocation, "YES"},
                                     {keys::kCheckUpdate, "YES"},
                                     {keys::kKeepHistory, "YES"}}));
}

// A write that fails says so, keeps the sheet and runs nothing.
TEST_F(Preferences, FailedWriteShowsANotice)
{
    SetupControler sheet;
    // A folder where the file goes, put there after the sheet read it (one
    // there at a read is set aside).
    ASSERT_TRUE(QDir().mkpath(qn::setupInfoPath()));
    int ensured = 0;
    sheet.ensureblock = [&](const QString &, const QString &) { ++ensured; };
    sheet.show();
    sheet.ensureButton->click();
    EXPECT_EQ(ensured, 0);
    EXPECT_TRUE(sheet.isVisible());
    QMessageBox *notice = sheet.findChild<QMessageBox *>();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "提示");
    EXPECT_FALSE(notice->informativeText().isEmpty());
    EXPECT_TRUE(QFileInfo(qn::setupInfoPath()).isDir());
    notice->close();
}

// Choosing the custom zoom-width layout runs customblock at once; other
// layouts do not. Clearing the history empties the store at once.
TEST_F(Preferences, CustomLayoutAndClearHistory)
{
    SetupControler sheet;
    int custom = 0;
    sheet.customblock = [&] { ++custom; };
    for (int i = 0; i < sheet.laoutBox->count(); ++i) {
        sheet.laoutBox->setCurrentIndex(i);
        emit sheet.laoutBox->activated(i);
    }
    EXPECT_EQ(custom, 1);
    EXPECT_EQ(stored(), QVariantMap()) << "nothing written before confirm";

    qn::HistoryFileModel row;
    row.fileId = "1";
    row.type = "local";
    row.fileName = "a";
    row.fileCachePath = "";
    row.fileRealPath = "/a.pdf";
    row.createTime = "1";
    qn::SQLTool::sharedSQLTool().insertDataWithHistoryFileModel(row);
    sheet.clearHistoryButton->click();
    EXPECT_TRUE(qn::SQLTool::sharedSQLTool().searchHistoryFileModel().isEmpty());
}

// The window's preferences command: one sheet at a time, modal to the
// window; confirm applies the zoom to the selected document and drops
// the sheet, as cancel does.
TEST_F(PreferencesWindow, ConfirmAppliesTheZoomToTheSelectedDocument)
{
    qn::MuDocumentController *document = open("zoomed");
    ASSERT_NE(document, nullptr);

    // The home screen's preferences button asks the window for the sheet.
    w->historyVC->setupButtonClick();
    QPointer<SetupControler> sheet = w->setupVC;
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), w->window());
    w->option();
    EXPECT_EQ(w->setupVC, sheet) << "the same sheet again";

    const struct {
        QString zoom;
        double scale;
    } cases[] = {
        {"200%", 2.0}, {"8.33%", 0.08330000191926956}, {"实际大小", 1.0}, {"125%", 1.25},
    };
    for (const auto &c : cases) {
        w->option();
        confirmWith(c.zoom);
        EXPECT_EQ(document->docScale(), c.scale) << c.zoom.toStdString();
        EXPECT_FALSE(w->setupVC);
        EXPECT_EQ(stored().value(keys::kScale).toString(), c.zoom);
    }
    t::flushDeletes();
    EXPECT_FALSE(sheet) << "the confirmed sheet is gone";

    const QByteArray before = t::readFile(qn::setupInfoPath());
    w->option();
    w->setupVC->zoomBox->setCurrentText("400%");
    w->setupVC->cancelButton->click();
    EXPECT_FALSE(w->setupVC);
    EXPECT_EQ(t::readFile(qn::setupInfoPath()), before);
    EXPECT_EQ(document->docScale(), 1.25);

    // The custom layout opens the custom zoom window over the document.
    w->option();
    const int custom = w->setupVC->laoutBox->findText("自定义缩放宽度");
    w->setupVC->laoutBox->setCurrentIndex(custom);
    emit w->setupVC->laoutBox->activated(custom);
    ASSERT_TRUE(w->scaleCustomWC);
    EXPECT_TRUE(w->scaleCustomWC->isVisible());
    w->setupVC->cancelButton->click();

    // On the home tab the zoom reaches no document, but the file is written.
    w->showHistoryView();
    w->option();
    confirmWith("50%");
    EXPECT_EQ(document->docScale(), 1.25);
    EXPECT_EQ(stored().value(keys::kScale).toString(), "50%");
}

// 200 % with keep-history off: a document opened afterwards starts at
// 200 % and leaves no history row.
TEST_F(PreferencesWindow, NewDocumentsFollowTheConfirmedPreferences)
{
    w->option();
    w->setupVC->keephistoryButton->setChecked(false);
    confirmWith("200%");
    const QVariantMap expected{{keys::kScale, "200%"},
                               {keys::kKeepLocation, "YES"},
                               {keys::kCheckUpdate, "YES"},
                               {keys::kKeepHistory, "NO"}};
    EXPECT_EQ(stored(), expected);

    qn::MuDocumentController *document = open("after");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->docScale(), 2.0);
    EXPECT_TRUE(qn::SQLTool::sharedSQLTool().searchHistoryFileModel().isEmpty());
}

// The grid reads the history again each time the home tab is selected:
// keep-history off empties it on the next selection and on again brings
// the rows back; a click on an item opens its document.
TEST_F(PreferencesWindow, HomeGridFollowsTheStoreAndThePreference)
{
    const QString path = t::writeOpeningPdf(dir + "/listed.pdf", 2);
    qn::HistoryFileModel row;
    row.fileId = "1700000000";
    row.type = "local";
    row.fileName = "listed";
    row.fileCachePath = "";
    row.fileRealPath = path;
    row.createTime = "1700000000";
    qn::SQLTool::sharedSQLTool().insertDataWithHistoryFileModel(row);
    // A document tab to switch to (its own open may add a row of its own).
    ASSERT_NE(open("other"), nullptr);
    w->showHistoryView();
    const qsizetype rows = w->historyVC->dataList.size();
    ASSERT_GE(rows, 1);
    EXPECT_EQ(rows, qn::SQLTool::sharedSQLTool().searchHistoryFileModel().size());

    auto select = [&](qsizetype tab) { w->tabView->selectTabViewItemAtIndex(tab); };
    w->option();
    w->setupVC->keephistoryButton->setChecked(false);
    w->setupVC->ensureButton->click();
    EXPECT_EQ(w->historyVC->dataList.size(), rows) << "until the next reload";
    select(1);
    select(0);
    EXPECT_TRUE(w->historyVC->dataList.isEmpty());
    w->option();
    w->setupVC->keephistoryButton->setChecked(true);
    w->setupVC->ensureButton->click();
    select(1);
    select(0);
    ASSERT_EQ(w->historyVC->dataList.size(), rows);

    qsizetype listed = -1;
    for (qsizetype i = 0; i < rows; ++i)
        if (w->historyVC->dataList.at(i).fileName == "listed")
            listed = i;
    ASSERT_GE(listed, 0);
    QListView *grid = w->historyVC->gridView();
    const QPoint centre = grid->visualRect(grid->model()->index(int(listed), 0)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre);
    ASSERT_EQ(w->documentControllers.size(), 3);
    auto *item = w->tabView->tabViewItemAtIndex(2);
    ASSERT_TRUE(t::waitUntil([&] { return item->itemType() == "FILE-PDF"; }));
    EXPECT_EQ(item->titleLB->text(), "listed");
}

// The menu's preferences item shows the sheet.
TEST(PreferencesMenu, TheItemShowsTheSheet)
{
    t::ShellFixture f;
    f.delegate->applicationDidFinishLaunching();
    QAction *item = f.delegate->menu().optionItem;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), "偏好设置…");
    item->trigger();
    ASSERT_TRUE(f.controller()->setupVC);
    EXPECT_TRUE(f.controller()->setupVC->isVisible());
    f.controller()->setupVC->cancelButton->click();
    EXPECT_FALSE(f.controller()->setupVC);
}
