// Text forms of date, time and decimal cells: what the parsers accept (the packet's forms and what
// the embedded engine stores) and the exact currency conversion.
#include "foundation/data/CellText.h"

#include <gtest/gtest.h>

using namespace nv;

// Accepted forms use a 'T' or a blank between date and time, and seconds and fraction may be left
// out. Digits beyond milliseconds are cut, so 1234567 gives 123, and results are in local time.
// Refused: a day that is not in the calendar, hour 24, a one-digit month, a trailing dot, a zone
// letter, year zero and empty text.
TEST(CellText, DateTimeTextsAcceptedAndRefused)
{
    struct Case
    {
        const char* text;
        QDateTime expected; // invalid: refused
    } cases[] = {
        {"2024-02-29T08:30:05.120", QDateTime(QDate(2024, 2, 29), QTime(8, 30, 5, 120), Qt::LocalTime)},
        {"2024-02-29 08:30:05", QDateTime(QDate(2024, 2, 29), QTime(8, 30, 5), Qt::LocalTime)},
        {"2024-02-29 08:30", QDateTime(QDate(2024, 2, 29), QTime(8, 30), Qt::LocalTime)},
        {"2024-02-29", QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::LocalTime)},
        {"2024-02-29 08:30:05.1234567", QDateTime(QDate(2024, 2, 29), QTime(8, 30, 5, 123), Qt::LocalTime)},
        {"2023-02-29", {}},
        {"2024-02-29 24:00:00", {}},
        {"2024-2-29", {}},
        {"2024-02-29 08:30:05.", {}},
        {"2024-02-29Z", {}},
        {"0000-01-01", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const auto parsed = parseDateTimeText(QString::fromLatin1(c.text));
        if (c.expected.isValid()) {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(*parsed, c.expected) << c.text;
        } else {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        }
    }
}

// Values are scaled by 10000, so "12.34" gives 123400. A fifth decimal of 5 rounds away from zero
// (-0.00005 gives -1) and 4 drops (0.00004 gives 0). The qint64 maximum is the top value that
// converts; one more gives nullopt. A trailing dot, a bare sign and a comma are refused, while a
// leading dot is accepted.
TEST(CellText, CurrencyFromDecimalTextIsExactAndRoundsTheFifthDecimal)
{
    struct Case
    {
        const char* text;
        std::optional<qint64> scaled;
    } cases[] = {
        {"12.34", 123400},
        {"-0.00005", -1},
        {"0.00004", 0},
        {"922337203685477.5807", std::numeric_limits<qint64>::max()},
        {"922337203685477.5808", std::nullopt},
        {"1.", std::nullopt},
        {"-", std::nullopt},
        {"12", 120000},
        {".5", 5000},
        {"1,5", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(currencyFromDecimalText(QString::fromLatin1(c.text)), c.scaled) << c.text;
    // Output always has four decimals, and the qint64 minimum prints in full without overflowing.
    EXPECT_EQ(currencyToDecimalText(-123400), QStringLiteral("-12.3400"));
    EXPECT_EQ(currencyToDecimalText(std::numeric_limits<qint64>::min()),
              QStringLiteral("-922337203685477.5808"));
}
