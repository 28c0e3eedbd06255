/*
 * Checks the platform helpers against the test's home folder: where the cache, config and
 * documents folders are placed and that they are created, how bundled images are looked up by full
 * name or by stem, and whether images warmed into the pixmap cache from another thread match a
 * plain load. It also checks that C number formatting ignores a comma-decimal locale, and that the
 * toolkit's standard texts are translated once its translation is installed. Some tests change
 * process-wide state: an environment variable, the pixmap cache, the C locale and the installed
 * translators.
 */
#include "AppPaths.h"
#include "Locale.h"
#include "NamedImages.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QTranslator>
#include <QPixmapCache>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <thread>

TEST(AppPaths, FoldersLieUnderTheXdgHomesAndExist)
{
    const QString home = qn::test::tempHome();
    EXPECT_EQ(qn::cacheFolder(), home + "/.local/share/quillnest/Caches");
    EXPECT_EQ(qn::configFolder(), home + "/.config/quillnest");
    EXPECT_TRUE(qn::documentsFolder().startsWith(home));
    // The getters alone must leave each folder existing on disk; the test never creates them
    // itself.
    for (const QString &p : {qn::cacheFolder(), qn::configFolder(), qn::documentsFolder()})
        EXPECT_TRUE(QDir(p).exists()) << p.toStdString();
}

TEST(AppPaths, RelativeXdgValueIsIgnored)
{
    // The old value is saved and put back right after the one call, so later tests build their
    // folders from the real value.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "relative/path");
    const QString cache = qn::cacheFolder();
    qputenv("XDG_DATA_HOME", saved);
    // A relative value is treated as unset, so the cache falls back to the same path the first
    // test expects.
    EXPECT_EQ(cache, qn::test::tempHome() + "/.local/share/quillnest/Caches");
}

TEST(NamedImages, FindsArtworkByItsNameOrStem)
{
    EXPECT_TRUE(qn::hasNamedImage("quillnest.svg"));
    EXPECT_TRUE(qn::hasNamedImage("quillnest.png")); // drawn as SVG, asked for as PNG
    EXPECT_FALSE(qn::namedImage("quillnest.png").isNull());
    // An unknown name gives false and a null pixmap rather than an error.
    EXPECT_FALSE(qn::hasNamedImage("no_such_icon.png"));
    EXPECT_TRUE(qn::namedImage("no_such_icon.png").isNull());
}

TEST(NamedImages, ImagesWarmedOnAnotherThreadAreTheImagesALoadGives)
{
    // Clearing first means the pixmaps looked up below come from this warm-up, not from an earlier
    // test.
    QPixmapCache::clear();
    const QStringList names = {"icon_close.png", "icon_add.png", "no_such_icon.png"};
    // The warm-up thread is joined before any lookup. The unknown name in the list must not spoil
    // the rest, and it must still come back null afterwards.
    std::thread([&names] { qn::warmNamedImages(names); }).join();
    for (const char *stem : {"icon_close", "icon_add"}) {
        QPixmap direct;
        // The reference is the SVG resource loaded directly; the ".png" name below is served from
        // that same SVG.
        ASSERT_TRUE(direct.load(QStringLiteral(":/images/%1.svg").arg(QLatin1String(stem))));
        const QPixmap named = qn::namedImage(QStringLiteral("%1.png").arg(QLatin1String(stem)));
        EXPECT_EQ(named.toImage(), direct.toImage()) << stem;
        // Taken once: loaded again as before, the same pixels.
        QPixmapCache::clear();
        EXPECT_EQ(qn::namedImage(QStringLiteral("%1.png").arg(QLatin1String(stem))).toImage(), direct.toImage()) << stem;
    }
    EXPECT_TRUE(qn::namedImage("no_such_icon.png").isNull());
}

TEST(Locale, NumbersAreFormattedWithADotWhateverTheUserLocale)
{
    // A comma-decimal locale may be missing on the machine; the rule must
    // hold either way once it is applied.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    qn::applyNumericLocale();
    char buf[32];
    // Under a comma-decimal locale this would print "1,5".
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    EXPECT_STREQ(buf, "1.5");
}

// The toolkit's own parts of a dialog (its standard buttons, the file
// dialog's labels) speak the interface's language once the translation is in.
TEST(Locale, TheToolkitsOwnTextsSpeakTheInterfacesLanguage)
{
    // A null result means the toolkit's translation files were not found, and the test fails
    // rather than skipping.
    QTranslator *translator = qn::installToolkitTranslation();
    ASSERT_NE(translator, nullptr) << "Qt's own translations are not installed";
    QDialogButtonBox buttons(QDialogButtonBox::Save | QDialogButtonBox::Cancel | QDialogButtonBox::Open);
    const struct {
        QString shown;
        QString expected;
    } cases[] = {
        {buttons.button(QDialogButtonBox::Save)->text(), QStringLiteral("保存")},
        {buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消")},
        {buttons.button(QDialogButtonBox::Open)->text(), QStringLiteral("打开")},
        {QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("查找范围：")},
    };
    // The texts were already copied into cases, so the translator is removed before the checks and
    // later tests see untranslated texts.
    QCoreApplication::removeTranslator(translator);
    delete translator;
    for (const auto &c : cases)
        EXPECT_EQ(c.shown, c.expected);
}
