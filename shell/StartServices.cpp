#include "StartServices.h"

#include <limits>

namespace qn {

std::shared_ptr<StartServices> defaultStartServices()
{
    return std::make_shared<PlaceholderStartServices>();
}

long long integerValueOfText(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    constexpr long long kMax = std::numeric_limits<long long>::max();
    for (; i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        const int digit = text.at(i).unicode() - '0';
        if (value > (kMax - digit) / 10)
            return negative ? -kMax : kMax; // saturates like the platform's reader
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

} // namespace qn
