// The stored time of day: written as the long time format "H:mm:ss", read in that form and with a
// leading zero; anything else is no time.
#include "foundation/core/DateTimeText.h"

#include <gtest/gtest.h>

TEST(TimeText, WriteAndRead)
{
    EXPECT_EQ(nv::TimeToStr(QTime(3, 59, 59)), QStringLiteral("3:59:59"));
    EXPECT_EQ(nv::TimeToStr(QTime(23, 0, 5)), QStringLiteral("23:00:05"));
    EXPECT_EQ(nv::TimeToStr(QTime(0, 0, 0)), QStringLiteral("0:00:00"));

    struct Case
    {
        const char* text;
        std::optional<QTime> time;
    };
    const Case cases[] = {
        {"3:59:59", QTime(3, 59, 59)}, {"03:59:59", QTime(3, 59, 59)}, {" 23:59:59 ", QTime(23, 59, 59)},
        {"0:00:00", QTime(0, 0, 0)},   {"25:99", std::nullopt},        {"24:00:00", std::nullopt},
        {"12:60:00", std::nullopt},    {"12:00", std::nullopt},        {"", std::nullopt},
        {"1:2:3", std::nullopt},       {"ab:cd:ef", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nv::StrToTime(QString::fromLatin1(c.text)), c.time);
    }
}
