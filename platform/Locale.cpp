#include "Locale.h"

#include <clocale>

namespace qn {

void applyNumericLocale()
{
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace qn
