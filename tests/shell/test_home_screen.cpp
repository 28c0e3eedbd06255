#include "HistoryGrid.h"
#include "HistoryViewController.h"
#include "MainDelegate.h"
#include "Plist.h"
#include "SQLTool.h"
#include "SetupInfo.h"
#include "TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using qn::HistoryFileModel;
using qn::HistoryViewController;
namespace t = qn::test;

namespace {

HistoryFileModel historyRow(const QString &name, qint64 time, const QString &folder = QString(),
                            const QString &type = QStringLiteral("local"), const QString &fileId = QString())
{
    HistoryFileModel row;
    row.fileId = fileId.isEmpty() ? QString::number(time) : fileId;
    row.type = type;
    row.fileName = name;
    row.fileCachePath = folder;
    row.fileRealPath = "/docs/" + name + ".pdf";
    row.createTime = QString::number(time);
    return row;
}

QStringList names(const QList<HistoryFileModel> &rows)
{
    QStringList out;
    for (const HistoryFileModel &row : rows)
        out << row.fileName.value_or(QString());
    return out;
}

QStringList storedNames()
{
    QStringList out = names(qn::SQLTool::sharedSQLTool().searchHistoryFileModel());
    out.sort();
    return out;
}

void writeSetupInfo(const QVariantMap &values)
{
    ASSERT_TRUE(qn::plistWriteFile(qn::setupInfoPath(), values));
}

// A PNG of one colour.
QString writeColourPng(const QString &path, const QColor &colour, QSize size = QSize(60, 80))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    t::writeFile(path, QByteArray());
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// Big-endian CRC-32 as PNG chunks carry it.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendBigEndian(QByteArray &out, quint32 v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

// A PNG header that declares width x height pixels and holds no image data.
QByteArray declaredPng(quint32 width, quint32 height)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr("IHDR");
    appendBigEndian(ihdr, width);
    appendBigEndian(ihdr, height);
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    appendBigEndian(png, 13);
    png.append(ihdr);
    appendBigEndian(png, crc32(ihdr));
    appendBigEndian(png, 0);
    png.append("IEND");
    appendBigEndian(png, crc32("IEND"));
    return png;
}

// The main window's side, recorded.
class RecordingMainDelegate : public qn::MainDelegate {
public:
    bool answersAll = true;
    QStringList messages;
    QList<HistoryFileModel> opened;
    bool answers(Message) const override { return answersAll; }
    void openPDFFileWithHistoryFileModel(const HistoryFileModel &row) override { opened << row; }
    void showVipView() override { messages << "showVipView"; }
    void showVersionView() override { messages << "showVersionView"; }
    void showSetupView() override { messages << "showSetupView"; }
    void showorHiddenCollectionView() override { messages << "showorHiddenCollectionView"; }
    void showCloudDocView() override { messages << "showCloudDocView"; }
    void showSelvoDiskView() override { messages << "showSelvoDiskView"; }
};

class HomeScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        qn::SQLTool::sharedSQLTool().deleteAllHistoryData();
        QFile::remove(qn::setupInfoPath());
        home = std::make_unique<HistoryViewController>();
        home->delegate = &recorder;
        home->view()->resize(1000, 700);
        home->view()->show();
    }
    void TearDown() override
    {
        home.reset();
        qn::SQLTool::sharedSQLTool().deleteAllHistoryData();
        QFile::remove(qn::setupInfoPath());
    }
    void insert(HistoryFileModel row) { qn::SQLTool::sharedSQLTool().insertDataWithHistoryFileModel(row); }
    QStringList gridTitles() const
    {
        QStringList out;
        QAbstractItemModel *model = home->gridView()->model();
        for (int i = 0; i < model->rowCount(); ++i)
            out << model->index(i, 0).data().toString();
        return out;
    }
    QPoint itemCentre(int i) const
    {
        return home->gridView()->visualRect(home->gridView()->model()->index(i, 0)).center();
    }

    RecordingMainDelegate recorder;
    std::unique_ptr<HistoryViewController> home;
};

// Runs the event loop until a timer of the deferred turn's delay started
// now has fired: a deferred turn started before it has run by then.
void passDeferredTurns()
{
    bool passed = false;
    QTimer::singleShot(qn::HistoryViewController::kDeferredStoreMs, [&passed] { passed = true; });
    ASSERT_TRUE(qn::test::waitUntil([&] { return passed; }));
}

} // namespace

TEST(HomeScreenValues, TitleInsetCentresOnTheGrid)
{
    const struct {
        double width;
        int inset;
    } cases[] = {
        {1000, 137}, {1000.9, 137}, {965, 120}, {193, 120}, {192, 216}, {0, 120}, {-5, 120},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qn::historyTitleInset(c.width), c.inset) << c.width;
}

TEST(HomeScreenValues, TitleIsTheStoredNameAndThumbnailLivesInTheFolder)
{
    EXPECT_EQ(qn::historyItemTitle(historyRow("report.final", 1)), "report.final");
    EXPECT_EQ(qn::historyItemTitle(historyRow("Q3 1.5/2.0 report", 1, "", "web")), "Q3 1.5/2.0 report");
    EXPECT_EQ(qn::historyThumbnailPath(historyRow("a", 1, "/cache/42")), "/cache/42/FirstImage.png");
    // No folder, no file: never "/FirstImage.png" at the root.
    EXPECT_EQ(qn::historyThumbnailPath(historyRow("a", 1)), "");
}

// A thumbnail is outside input: only a sane image of a bounded size is
// decoded, scaled into the box.
TEST(HomeScreenValues, ThumbnailsAreReadBoundedAndScaled)
{
    const QString dir = t::freshFolder("thumbs");
    const QImage red = qn::readThumbnail(writeColourPng(dir + "/red.png", Qt::red, QSize(400, 600)), QSize(153, 200));
    ASSERT_FALSE(red.isNull());
    EXPECT_LE(red.width(), 153);
    EXPECT_EQ(red.height(), 200);
    EXPECT_EQ(QColor(red.pixel(10, 10)), QColor(Qt::red));
    // Smaller than the box: read as it is.
    EXPECT_EQ(qn::readThumbnail(writeColourPng(dir + "/small.png", Qt::blue, QSize(30, 40)), QSize(153, 200)).size(),
              QSize(30, 40));

    t::writeFile(dir + "/corrupt.png", "\x89PNG\r\n\x1a\nnot an image at all");
    t::writeFile(dir + "/huge.png", declaredPng(100000, 100000));
    t::writeFile(dir + "/wide.png", declaredPng(0x7fffffff, 1));
    QByteArray big = declaredPng(10, 10);
    big.append(QByteArray(int(qn::kMaxThumbnailBytes), '\0'));
    t::writeFile(dir + "/big.png", big);
    for (const char *name : {"missing.png", "corrupt.png", "huge.png", "wide.png", "big.png"})
        EXPECT_TRUE(qn::readThumbnail(dir + "/" + name, QSize(153, 200)).isNull()) << name;
    EXPECT_TRUE(qn::readThumbnail(dir, QSize(153, 200)).isNull());
    EXPECT_TRUE(qn::readThumbnail(QString(), QSize(153, 200)).isNull());
    // A link in a thumbnail's place is not read through, whatever it leads to.
    ASSERT_TRUE(QFile::link(dir + "/red.png", dir + "/link.png"));
    EXPECT_TRUE(qn::readThumbnail(dir + "/link.png", QSize(153, 200)).isNull());
}

// The grid's thumbnails are read off the main thread: each row gets its
// own once read, a row without one stays empty, and rows set again before
// the older reads end never show the older images.
TEST(HomeScreenValues, GridThumbnailsArriveForTheRowsLastSet)
{
    const QString dir = t::freshFolder("grid-thumbs");
    const auto folderWith = [&](const QString &name, const QColor &colour, QSize size) {
        const QString folder = dir + "/" + name;
        QDir().mkpath(folder);
        writeColourPng(folder + "/FirstImage.png", colour, size);
        return folder;
    };
    const QString bigRed = folderWith("red", Qt::red, QSize(3000, 4000));
    const QString blue = folderWith("blue", Qt::blue, QSize(60, 80));
    const QString green = folderWith("green", Qt::green, QSize(60, 80));

    qn::HistoryGridModel model;
    const auto colourAt = [&](int row) {
        const QImage image = model.data(model.index(row), Qt::DecorationRole).value<QImage>();
        return image.isNull() ? QColor() : QColor(image.pixel(image.width() / 2, image.height() / 2));
    };
    model.setRows({historyRow("red", 1, bigRed), historyRow("none", 2, dir + "/none")});
    model.setRows({historyRow("blue", 3, blue), historyRow("none", 4), historyRow("green", 5, green)});
    // The large red image from the first rows has come back too, and was
    // dropped as stale.
    ASSERT_TRUE(t::waitUntil([&] { return model.thumbnailsBackForTesting() == 3; }));
    EXPECT_EQ(colourAt(0), QColor(Qt::blue));
    EXPECT_FALSE(colourAt(1).isValid());
    EXPECT_EQ(colourAt(2), QColor(Qt::green));
}

// One item as drawn: the thumbnail inside its white frame, an empty frame
// without one, and the selection ring only when selected.
TEST(HomeScreenValues, AnItemDrawsFrameThumbnailAndRing)
{
    qn::GridItemLayout layout = qn::GridItemLayout::stock();
    layout.backgroundColor = Qt::transparent;
    const QColor ground(0xF2, 0xF2, 0xF2);
    auto draw = [&](const QImage &thumb, bool selected) {
        QImage item(qn::kGridItemWidth, qn::kGridItemHeight, QImage::Format_RGB32);
        item.fill(ground);
        QPainter painter(&item);
        qn::paintGridItem(painter, item.rect(), layout, thumb, "title", selected);
        return item;
    };
    QImage green(100, 100, QImage::Format_RGB32);
    green.fill(Qt::green);

    const QImage plain = draw(green, false);
    EXPECT_EQ(QColor(plain.pixel(96, 120)), QColor(Qt::green));
    // Square image in a 153 x 200 frame: white above and below it.
    EXPECT_EQ(QColor(plain.pixel(96, 24)), QColor(Qt::white));
    EXPECT_EQ(QColor(plain.pixel(5, 5)), ground);
    EXPECT_EQ(QColor(plain.pixel(21, 248)), ground);

    const QImage empty = draw(QImage(), false);
    EXPECT_EQ(QColor(empty.pixel(96, 120)), QColor(Qt::white));
    EXPECT_NE(QColor(empty.pixel(20, 120)), QColor(Qt::white)) << "the frame's border";

    const QImage selected = draw(green, true);
    const QColor ring = QColor::fromRgbF(0.346f, 0.531f, 0.792f);
    const QColor edge(selected.pixel(20, 248));
    EXPECT_NEAR(edge.red(), ring.red(), 2);
    EXPECT_NEAR(edge.blue(), ring.blue(), 2);
}

// The grid shows the 18 newest rows, newest first; of rows with equal times
// the later written goes first; the view's items are 193 x 270 and centred.
TEST_F(HomeScreen, GridShowsTheEighteenNewestNewestFirst)
{
    for (int i = 0; i < 25; ++i)
        insert(historyRow(QStringLiteral("doc%1").arg(i), 1700000000 + (i * 7919) % 25));
    home->reloadData();
    ASSERT_EQ(home->dataList.size(), 18);
    QList<qint64> times;
    for (const HistoryFileModel &row : home->dataList)
        times << row.createTime->toLongLong();
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(times.at(i), 1700000024 - i);
    EXPECT_EQ(gridTitles(), names(home->dataList));

    qn::SQLTool::sharedSQLTool().deleteAllHistoryData();
    insert(historyRow("first", 50));
    insert(historyRow("second", 50));
    insert(historyRow("older", 10));
    insert(historyRow("newest", 99));
    insert(historyRow("bad time", 0));
    HistoryFileModel noTime = historyRow("no time", 0);
    noTime.createTime = "soon";
    insert(noTime);
    home->reloadData();
    EXPECT_EQ(gridTitles(), (QStringList{"newest", "second", "first", "older", "no time", "bad time"}));

    QListView *grid = home->gridView();
    const QRect first = grid->visualRect(grid->model()->index(0, 0));
    const QRect second = grid->visualRect(grid->model()->index(1, 0));
    EXPECT_EQ(first.size(), QSize(qn::kGridItemWidth, qn::kGridItemHeight));
    EXPECT_EQ(second.left() - first.left(), qn::kGridItemWidth);
    // 1000 wide: five columns and 35 left over, 17 of them on the left.
    EXPECT_EQ(grid->viewport()->x(), 17);
    EXPECT_EQ(home->titleLeadingConstraint, 137);
    home->view()->resize(965, 700);
    home->resetFrame();
    EXPECT_EQ(home->titleLeadingConstraint, 120);
    EXPECT_EQ(home->titleLabel()->x(), 120);
}

// Keep-history "NO" empties the grid (rows stay in the store); any other
// value, a missing key or no file shows them.
TEST_F(HomeScreen, KeepHistoryDecidesWhetherRowsShow)
{
    insert(historyRow("a", 1));
    insert(historyRow("b", 2));
    const struct {
        const char *name;
        std::optional<QVariantMap> file;
        int shown;
    } cases[] = {
        {"no file", std::nullopt, 2},
        {"NO", QVariantMap{{qn::setupkeys::kKeepHistory, "NO"}}, 0},
        {"no (other case)", QVariantMap{{qn::setupkeys::kKeepHistory, "no"}}, 2},
        {"YES", QVariantMap{{qn::setupkeys::kKeepHistory, "YES"}}, 2},
        {"key missing", QVariantMap{{qn::setupkeys::kScale, "200%"}}, 2},
    };
    for (const auto &c : cases) {
        QFile::remove(qn::setupInfoPath());
        if (c.file)
            writeSetupInfo(*c.file);
        home->reloadData();
        EXPECT_EQ(home->dataList.size(), c.shown) << c.name;
        EXPECT_EQ(gridTitles().size(), c.shown) << c.name;
    }
    EXPECT_EQ(storedNames(), (QStringList{"a", "b"}));
    // Not a dictionary: counts as missing.
    t::writeFile(qn::setupInfoPath(), "<<garbage>>");
    home->reloadData();
    EXPECT_EQ(home->dataList.size(), 2);
}

// A click opens the item's row; the context menu's open does the same for
// the item it was opened on.
TEST_F(HomeScreen, ClickAndMenuOpenTheRow)
{
    insert(historyRow("older", 1));
    insert(historyRow("newer", 2));
    home->reloadData();
    QTest::mouseClick(home->gridView()->viewport(), Qt::LeftButton, {}, itemCentre(1));
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened.at(0).fileName, "older");

    home->contextMenuRequested(itemCentre(0), false);
    EXPECT_EQ(home->selectIndex, 0);
    const QList<QAction *> items = home->rightClickMenu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items.at(0)->text(), "打开文件");
    EXPECT_TRUE(items.at(1)->isSeparator());
    EXPECT_EQ(items.at(2)->text(), "删除文件");
    items.at(0)->trigger();
    ASSERT_EQ(recorder.opened.size(), 2);
    EXPECT_EQ(recorder.opened.at(1).fileName, "newer");

    // A delegate that does not answer hears nothing.
    recorder.answersAll = false;
    home->itemSelected(0);
    EXPECT_EQ(recorder.opened.size(), 2);
    // Outside any item no menu opens and nothing is noted.
    home->contextMenuRequested(QPoint(990, 650), false);
    home->reloadData();
    home->contextMenuRequested(QPoint(990, 650), false);
    EXPECT_EQ(home->selectIndex, HistoryViewController::kNoIndex);
}

// Delete takes exactly the row the menu was opened on, half a second
// later, from the grid and the store; a reload does not bring it back.
// Two local rows may share their fileId (a creation time): only the one
// under the pointer goes. A row already gone takes nothing with it.
TEST_F(HomeScreen, DeleteTakesExactlyTheRowUnderThePointer)
{
    insert(historyRow("keep", 100, "", "local", "1700000000"));
    insert(historyRow("twin", 90, "", "local", "1700000000"));
    insert(historyRow("other", 80));
    home->reloadData();
    ASSERT_EQ(gridTitles(), (QStringList{"keep", "twin", "other"}));

    home->contextMenuRequested(itemCentre(1), false);
    home->deleteFileAction();
    EXPECT_EQ(gridTitles().size(), 3) << "not before half a second";
    ASSERT_TRUE(t::waitUntil([&] { return gridTitles().size() == 2; }));
    EXPECT_EQ(gridTitles(), (QStringList{"keep", "other"}));
    EXPECT_EQ(storedNames(), (QStringList{"keep", "other"}));
    home->reloadData();
    EXPECT_EQ(gridTitles(), (QStringList{"keep", "other"}));

    // The row is gone from the store before the delete runs; a new row of
    // the same fileId written meanwhile stays.
    home->contextMenuRequested(itemCentre(0), false);
    qn::SQLTool::sharedSQLTool().deleteAllHistoryData();
    insert(historyRow("reopened", 120, "", "local", "1700000000"));
    home->deleteFileAction();
    // The grid shows the store again once the deferred delete has run,
    // however busy the machine.
    EXPECT_TRUE(qn::test::waitUntil([&] { return gridTitles() == QStringList{"reopened"}; }));
    EXPECT_EQ(storedNames(), (QStringList{"reopened"}));
    EXPECT_EQ(gridTitles(), (QStringList{"reopened"}));

    // With no item noted, delete does nothing.
    home->reloadData();
    home->deleteFileAction();
    passDeferredTurns();
    EXPECT_EQ(storedNames(), (QStringList{"reopened"}));
}

// Clear history asks first: "取消" keeps every row, "确定" clears the
// store and the grid half a second later.
TEST_F(HomeScreen, ClearHistoryAsksFirst)
{
    insert(historyRow("a", 1));
    insert(historyRow("b", 2));
    home->reloadData();
    auto press = [&](const QString &title) {
        home->ClearHistoryButtonClick();
        QMessageBox *sheet = home->clearHistorySheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->icon(), QMessageBox::Warning);
        EXPECT_EQ(sheet->text(), "提示");
        EXPECT_EQ(sheet->informativeText(), "是否确定要清除所有历史记录？");
        QStringList titles;
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *b : sheet->buttons()) {
            titles << b->text();
            if (b->text() == title)
                chosen = b;
        }
        titles.sort();
        EXPECT_EQ(titles, (QStringList{"取消", "确定"}));
        EXPECT_EQ(sheet->defaultButton()->text(), "确定");
        ASSERT_NE(chosen, nullptr);
        chosen->click();
        passDeferredTurns();
    };
    press("取消");
    EXPECT_EQ(gridTitles().size(), 2);
    EXPECT_EQ(storedNames().size(), 2);
    press("确定");
    // Cleared once the deferred turn has come, however busy the machine.
    EXPECT_TRUE(qn::test::waitUntil([&] { return storedNames().isEmpty() && gridTitles().isEmpty(); }));
    EXPECT_TRUE(gridTitles().isEmpty());
    EXPECT_TRUE(home->dataList.isEmpty());
    EXPECT_TRUE(storedNames().isEmpty());
}

// Each button sends its message; the drive and update buttons show and hide
// as told; a mouse-up on the background hides the search list.
TEST_F(HomeScreen, ButtonsSendTheirMessages)
{
    const struct {
        const char *title;
        const char *message;
    } cases[] = {
        {"会员中心", "showVipView"}, {"检查更新", "showVersionView"},          {"偏好设置", "showSetupView"},
        {"收藏夹", "showorHiddenCollectionView"}, {"云文档", "showCloudDocView"}, {"云盘", "showSelvoDiskView"},
    };
    const QList<QPushButton *> buttons = home->toolView()->findChildren<QPushButton *>();
    for (const auto &c : cases) {
        QPushButton *button = nullptr;
        for (QPushButton *b : buttons)
            if (b->text() == QString::fromUtf8(c.title))
                button = b;
        ASSERT_NE(button, nullptr) << c.title;
        recorder.messages.clear();
        button->click();
        EXPECT_EQ(recorder.messages, QStringList{c.message}) << c.title;
        recorder.answersAll = false;
        button->click();
        recorder.answersAll = true;
        EXPECT_EQ(recorder.messages.size(), 1) << c.title;
    }

    EXPECT_EQ(home->docDiskItem()->text(), "云盘");
    QPushButton *clear = nullptr;
    for (QPushButton *b : buttons)
        if (b->text() == "清除历史")
            clear = b;
    ASSERT_NE(clear, nullptr);
    const int clearX = clear->x();
    home->hiddenDocDisk();
    EXPECT_TRUE(home->docDiskItem()->isHidden());
    EXPECT_LT(clear->x(), clearX) << "no gap where the drive button was";
    home->showDocDisk();
    EXPECT_FALSE(home->docDiskItem()->isHidden());
    EXPECT_EQ(home->versionTrailingConstraint, 20);
    home->hiddenVersionView();
    EXPECT_TRUE(home->versionItem()->isHidden());
    EXPECT_EQ(home->versionTrailingConstraint, 155);
    home->showVersionView();
    EXPECT_FALSE(home->versionItem()->isHidden());

    int hides = 0;
    home->searchhide = [&] { ++hides; };
    QTest::mouseClick(home->view(), Qt::LeftButton, {}, QPoint(500, 80));
    EXPECT_EQ(hides, 1);
}

// The grid draws each row's own "FirstImage.png" inside its frame.
TEST_F(HomeScreen, ItemsShowTheirThumbnails)
{
    const QString red = t::freshFolder("red-doc"), blue = t::freshFolder("blue-doc");
    writeColourPng(red + "/FirstImage.png", Qt::red);
    writeColourPng(blue + "/FirstImage.png", Qt::blue);
    const QString none = t::freshFolder("no-thumb");
    const QString corrupt = t::freshFolder("corrupt-thumb");
    t::writeFile(corrupt + "/FirstImage.png", "\x89PNG broken");
    insert(historyRow("red", 1, red));
    insert(historyRow("blue", 2, blue));
    insert(historyRow("none", 0, none));
    insert(historyRow("corrupt", -1, corrupt));
    home->reloadData();
    QImage shot;
    auto at = [&](int i) {
        const QRect item = home->gridView()->visualRect(home->gridView()->model()->index(i, 0));
        return QColor(shot.pixel(item.topLeft() + QPoint(96, 120)));
    };
    // The thumbnails are read off the main thread.
    t::waitUntil(
        [&] {
            shot = home->gridView()->viewport()->grab().toImage();
            return at(0) == QColor(Qt::blue) && at(1) == QColor(Qt::red);
        });
    EXPECT_EQ(gridTitles(), (QStringList{"blue", "red", "none", "corrupt"}));
    EXPECT_EQ(at(0), QColor(Qt::blue));
    EXPECT_EQ(at(1), QColor(Qt::red));
    EXPECT_EQ(at(2), QColor(Qt::white));
    EXPECT_EQ(at(3), QColor(Qt::white));
}
