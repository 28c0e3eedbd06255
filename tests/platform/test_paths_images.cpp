#include "AppPaths.h"
#include "Locale.h"
#include "NamedImages.h"
#include "TestEnv.h"

#include <QDir>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

TEST(AppPaths, FoldersLieUnderTheXdgHomesAndExist)
{
    const QString home = qn::test::tempHome();
    EXPECT_EQ(qn::cacheFolder(), home + "/.local/share/quillnest/Caches");
    EXPECT_EQ(qn::configFolder(), home + "/.config/quillnest");
    EXPECT_TRUE(qn::documentsFolder().startsWith(home));
    for (const QString &p : {qn::cacheFolder(), qn::configFolder(), qn::documentsFolder()})
        EXPECT_TRUE(QDir(p).exists()) << p.toStdString();
}

TEST(AppPaths, RelativeXdgValueIsIgnored)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "relative/path");
    const QString cache = qn::cacheFolder();
    qputenv("XDG_DATA_HOME", saved);
    EXPECT_EQ(cache, qn::test::tempHome() + "/.local/share/quillnest/Caches");
}

TEST(NamedImages, FindsArtworkByItsNameOrStem)
{
    EXPECT_TRUE(qn::hasNamedImage("quillnest.svg"));
    EXPECT_TRUE(qn::hasNamedImage("quillnest.png")); // drawn as SVG, asked for as PNG
    EXPECT_FALSE(qn::namedImage("quillnest.png").isNull());
    EXPECT_FALSE(qn::hasNamedImage("no_such_icon.png"));
    EXPECT_TRUE(qn::namedImage("no_such_icon.png").isNull());
}

TEST(Locale, NumbersAreFormattedWithADotWhateverTheUserLocale)
{
    // A comma-decimal locale may be missing on the machine; the rule must
    // hold either way once it is applied.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    qn::applyNumericLocale();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    EXPECT_STREQ(buf, "1.5");
}
