// The three builds are told apart by executable name; their identities never collide, since they
// run side by side on one machine and register in one registry file.
#include "dataserver/ServerBuild.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace nv::dataserver;

TEST(ServerBuild, FoundByExecutableNameIgnoringCaseAndExe)
{
    EXPECT_EQ(FindServerBuild("nvsoftposserver.EXE"), &PosServerBuild());
    EXPECT_EQ(FindServerBuild("NvsoftMisServer"), &MisServerBuild());
    EXPECT_EQ(FindServerBuild("NvsoftDataServer"), &DataServerBuild());
    EXPECT_EQ(FindServerBuild("NvsoftData"), nullptr);
}

TEST(ServerBuild, IdentitiesAreDistinctAcrossBuilds)
{
    QSet<QString> ids;
    for (const ServerBuild* b : {&DataServerBuild(), &PosServerBuild(), &MisServerBuild()}) {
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
    EXPECT_EQ(DataServerBuild().caption(QString()), QStringLiteral("数据交换服务器"));
    EXPECT_EQ(PosServerBuild().caption("X"), QStringLiteral("X门店数据交换服务器"));
}
