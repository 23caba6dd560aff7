// The start switch word and the switch test on the command line.
#include "foundation/core/StartSwitch.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// params is taken by value, so the pointers pushed into argv point into strings that live until
// setCommandLine returns; the fixed program path always fills argv[0].
void setParams(std::vector<std::string> params)
{
    std::vector<char*> argv{const_cast<char*>("/opt/nv/NvsoftDataServer")};
    for (std::string& p : params)
        argv.push_back(p.data());
    nv::setCommandLine(static_cast<int>(argv.size()), argv.data());
}

} // namespace

// BuildStartSwitch gives the same word when called again, so repeated calls are harmless.
TEST(StartSwitch, IsElevenLettersAndDigitsAndTheSameEveryTime)
{
    nv::BuildStartSwitch();
    const QString first = nv::StartSwitch();
    EXPECT_TRUE(QRegularExpression("^[0-9A-Za-z]{11}$").match(first).hasMatch()) << first.toStdString();
    nv::BuildStartSwitch();
    EXPECT_EQ(nv::StartSwitch(), first);
}

TEST(StartSwitch, HasSwitchMatchesWholeParametersOnly)
{
    nv::BuildStartSwitch();
    const std::string sw = nv::StartSwitch().toStdString();
    const std::string lower = nv::StartSwitch().toLower().toStdString();
    struct Case
    {
        std::vector<std::string> params;
        bool has;
    };
    // A match needs the whole parameter to be '/', '-' or '\\' followed by the word, in any letter
    // case. A missing prefix, an extra or missing character, or text before it inside one
    // parameter all fail.
    const Case cases[] = {
        {{"/" + sw}, true},
        {{"POS", "-" + lower}, true},
        {{"\\" + nv::StartSwitch().toUpper().toStdString()}, true},
        {{sw}, false},
        {{"/" + sw + "x"}, false},
        {{"/" + sw.substr(0, 10)}, false},
        {{"a /" + sw}, false}, // one parameter holding a blank, as quotes grouped it
        {{}, false},
    };
    for (const Case& c : cases) {
        setParams(c.params);
        EXPECT_EQ(nv::HasSwitch(nv::StartSwitch()), c.has) << (c.params.empty() ? "" : c.params.back());
    }
    setParams({"/Q", "/"});
    EXPECT_TRUE(nv::HasSwitch("q"));
    // Q matches in either case.
    EXPECT_FALSE(nv::HasSwitch("")); // a bare "/" is no switch
}
