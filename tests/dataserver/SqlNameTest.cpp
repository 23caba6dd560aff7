// Names from clients that go into server-built statements.
#include "dataserver/SqlName.h"

#include <gtest/gtest.h>

using nv::dataserver::SqlName;

TEST(SqlName, AcceptsOrdinaryNamesAndRefusesInjection)
{
    // Each case pairs a name with the answer isValid must give. Spaces around the name, bracketed
    // or quoted parts, a leading # and non-Latin letters are accepted. Separators, comments,
    // quotes, control characters and empty parts are refused.
    const struct
    {
        const char* name;
        bool valid;
    } cases[] = {
        {"goods", true},
        {" goods ", true},
        {"dbo.goods", true},
        {"[Order Details]", true},
        {"\"sales 2024\".x", true},
        {"#tmp", true},
        {"商品", true},
        {"", false},
        {"goods;drop table x", false},
        {"goods where 1=1", false},
        {"goods--", false},
        {"goods/*x*/", false},
        {"[a]]", false},
        {"[a--b]", false},
        {"[a;b]", false},
        {"a'b", false},
        {"[a'b]", false},
        {"\"a'b\"", false},
        {"[it's]", false},
        {"a\tb", false},
        {"[a\nb]", false},
        {"a.", false},
        {".a", false},
        {"a..b", false},
        {"[]", false},
        {"[unclosed", false},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case's name to any failure inside the loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SqlName::isValid(QString::fromUtf8(c.name)), c.valid) << c.name;
    }
}
