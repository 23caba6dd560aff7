// The three builds are told apart by executable name; their identities never collide, since they
// run side by side on one machine and register in one registry file.
#include "dataserver/ServerBuild.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace nv::dataserver;

TEST(ServerBuild, FoundByExecutableNameIgnoringCaseAndExe)
{
    EXPECT_EQ(findServerBuild("nvsoftposserver.EXE"), &posServerBuild());
    EXPECT_EQ(findServerBuild("NvsoftMisServer"), &misServerBuild());
    EXPECT_EQ(findServerBuild("NvsoftDataServer"), &dataServerBuild());
    EXPECT_EQ(findServerBuild("NvsoftData"), nullptr);
}

TEST(ServerBuild, IdentitiesAreDistinctAcrossBuilds)
{
    QSet<QString> ids;
    for (const ServerBuild* b : {&dataServerBuild(), &posServerBuild(), &misServerBuild()}) {
        for (const QString& id : {b->libid, b->iid, b->moduleClsid, b->poolerClsid, b->moduleProgId,
                                  b->poolerProgId, b->executable}) {
            EXPECT_FALSE(ids.contains(id.toUpper())) << id.toStdString();
            ids.insert(id.toUpper());
        }
        EXPECT_TRUE(b->moduleProgId.startsWith(b->executable + "."))
            << "program ids are library name + class";
        EXPECT_TRUE(b->poolerProgId.startsWith(b->executable + "."));
    }
}

TEST(ServerBuild, CaptionTakesTheBrandText)
{
    EXPECT_EQ(dataServerBuild().caption(QString()), QStringLiteral("数据交换服务器"));
    EXPECT_EQ(posServerBuild().caption("X"), QStringLiteral("X门店数据交换服务器"));
}
