// The client documentation keeps up with the code: every operation of the servers' dispatch table
// appears in docs/ with its DISPID, every build's class ids and program identifiers do, and every
// NvSocket option appears in the docs and in the README; nvclient's help sends a reader to the
// document that holds what it points at.
#include "client/ClientTool.h"
#include "dataserver/RdmDispatch.h"
#include "dataserver/ServerBuild.h"
#include "socketserver/RelaySettings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace nv::dataserver;

namespace {

QString readAll(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

QString docs()
{
    QString text;
    const QDir dir(QStringLiteral(NV_SOURCE_DIR "/docs"));
    for (const QString& name : dir.entryList({QStringLiteral("*.md")}, QDir::Files))
        text += readAll(dir.filePath(name));
    return text;
}

} // namespace

TEST(Docs, EveryOperationAppearsWithItsDispid)
{
    const QString text = docs();
    const auto& table = rdmDispatchTable(dataServerBuild());
    ASSERT_FALSE(table.methods().isEmpty());
    for (const auto& method : table.methods()) {
        SCOPED_TRACE(method.name.toStdString());
        // One table row names the DISPID and the operation together.
        const QRegularExpression row(QStringLiteral("\\| %1 \\| `%2` \\|")
                                         .arg(method.dispId)
                                         .arg(QRegularExpression::escape(method.name)));
        EXPECT_TRUE(row.match(text).hasMatch());
        for (const auto& param : method.params)
            EXPECT_TRUE(text.contains(param.name)) << param.name.toStdString();
    }
}

TEST(Docs, EveryBuildsClassesAppear)
{
    const QString text = docs();
    for (const ServerBuild* build : {&dataServerBuild(), &posServerBuild(), &misServerBuild()}) {
        SCOPED_TRACE(build->executable.toStdString());
        for (const QString& item : {build->poolerClsid, build->poolerProgId, build->moduleClsid,
                                    build->moduleProgId, build->interfaceName, build->iid})
            EXPECT_TRUE(text.contains(item)) << item.toStdString();
    }
}

TEST(Docs, EveryNvSocketOptionAppears)
{
    const QString text = docs();
    const QString readme = readAll(QStringLiteral(NV_SOURCE_DIR "/README.md"));
    const QRegularExpression option(QStringLiteral("--[a-z-]+"));
    int found = 0;
    for (const auto& match : option.globalMatch(nv::relay::RelaySettings::helpText())) {
        const QString name = match.captured();
        if (name == QLatin1String("--help") || name == QLatin1String("--option"))
            continue;
        SCOPED_TRACE(name.toStdString());
        ++found;
        EXPECT_TRUE(text.contains(name));
        EXPECT_TRUE(readme.contains(name));
    }
    EXPECT_GE(found, 8);
}

TEST(Docs, NvclientsHelpPointsWhereTheLayoutsAre)
{
    const QString help = nv::client::ClientTool::helpText();
    // The field types of a delta file: the document named holds their table.
    const QRegularExpression types(QStringLiteral("\\((docs/[a-z-]+\\.md) has them all\\)"));
    const QString typesDoc = types.match(help).captured(1);
    ASSERT_FALSE(typesDoc.isEmpty()) << help.toStdString();
    EXPECT_TRUE(
        readAll(QStringLiteral(NV_SOURCE_DIR "/") + typesDoc).contains(QStringLiteral("| 20 | WideString |")))
        << typesDoc.toStdString();
    // The upload file: its layout in the help, and the document with the stream's layout.
    EXPECT_TRUE(help.contains(QStringLiteral("one zlib stream"))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("String field \"SQL\"")));
    EXPECT_TRUE(readAll(QStringLiteral(NV_SOURCE_DIR "/docs/dataserver-operations.md"))
                    .contains(QStringLiteral("**UpPosXsData_List.**")));
}
