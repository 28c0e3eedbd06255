/*
 * Keeps stored numbers in the C library's C format and loads Qt's own Chinese translation for the
 * toolkit's texts.
 */
#include "Locale.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>

namespace qn {

void applyNumericLocale()
{
    std::setlocale(LC_NUMERIC, "C");
}

QTranslator *installToolkitTranslation()
{
    // One file, read by mapping it: well under a millisecond.
    auto *translator = new QTranslator(QCoreApplication::instance());
    // When the qtbase file is missing or cannot be installed, the translator is deleted and null
    // returned.
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator))
        return translator;
    delete translator;
    return nullptr;
}

} // namespace qn
