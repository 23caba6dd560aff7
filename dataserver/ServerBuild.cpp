// The three builds' identity tables.
#include "dataserver/ServerBuild.h"

#include "foundation/data/PoolerIdentity.h"

namespace nv::dataserver {

namespace {

// All three builds share this busy text, so each factory assigns this one constant instead of its
// own literal.
const QString kBusy = QStringLiteral("门店交换服务器忙！！");

// Fills the general build's table field by field. It is the only build with panelShowsState off
// and dropsLoopExceptions on.
ServerBuild makeData()
{
    ServerBuild b;
    b.executable = QStringLiteral("NvsoftDataServer");
    b.libraryHelp = QStringLiteral("NvsoftDataServer Library");
    b.libid = QStringLiteral("{985C65A3-366E-49BF-96BE-67AA5DBC7FB8}");
    b.interfaceName = QStringLiteral("INvSoftRdmData");
    b.iid = QStringLiteral("{1C99286E-8801-4531-A4E5-763306E94179}");
    b.interfaceDoc = QStringLiteral("Norvel软件数据交换服务器 V8");
    b.moduleClass = QStringLiteral("NvSoftRdmData");
    b.moduleClsid = QStringLiteral("{210EDEC3-E832-43A3-8BEC-9CC135096529}");
    b.moduleDoc = QStringLiteral("NvSoftRdmData Object");
    b.moduleProgId = QStringLiteral("NvsoftDataServer.NvSoftRdmData");
    // The pooler's class name, class id and program id are copied from the shared pooler identity
    // rather than written here, so they cannot drift from it.
    b.poolerClass = dataPooler().className;
    b.poolerClsid = dataPooler().clsid;
    b.poolerProgId = dataPooler().progId;
    b.moduleTypeName = QStringLiteral("TNvSoftRdmData");
    b.poolerTypeName = QStringLiteral("TDataPooler");
    b.poolTypeName = QStringLiteral("TDataPoolManager");
    b.formClass = QStringLiteral("TfrmMainDataRDM");
    b.secondInstanceText = QStringLiteral("已有一个<数据服务器>在运行！");
    b.lockFailureText = QStringLiteral("门店交换服务器不能锁住<RDM>");
    b.busyText = kBusy;
    b.applicationTitle = QStringLiteral("连锁软件数据交换服务器");
    b.captionFormat = QStringLiteral("%s数据交换服务器");
    b.panelShowsState = false;
    b.dropsLoopExceptions = true;
    b.registersMidas = false;
    return b;
}

// Store build: it has its own ids and shows the database state in the panel caption. Its lock
// failure text equals the general build's.
ServerBuild makePos()
{
    ServerBuild b;
    b.executable = QStringLiteral("NvsoftPosServer");
    b.libraryHelp = QStringLiteral("NvsoftPosServer Library");
    b.libid = QStringLiteral("{1E7431AE-1D0F-484D-8173-A84289E0F6BA}");
    b.interfaceName = QStringLiteral("INvSoftRdmPos");
    b.iid = QStringLiteral("{24973D8B-137A-4611-82A7-73D49E66D0A2}");
    b.interfaceDoc = QStringLiteral("为<Norvel门店数据交换服务器>提供服务");
    b.moduleClass = QStringLiteral("NvSoftRdmPos");
    b.moduleClsid = QStringLiteral("{31ACFABE-24F8-4C64-AB48-70BEDBE30497}");
    b.moduleDoc = QStringLiteral("NvSoftRdmPos Object");
    b.moduleProgId = QStringLiteral("NvsoftPosServer.NvSoftRdmPos");
    b.poolerClass = posPooler().className;
    b.poolerClsid = posPooler().clsid;
    b.poolerProgId = posPooler().progId;
    b.moduleTypeName = QStringLiteral("TNvSoftRdmPos");
    b.poolerTypeName = QStringLiteral("TPosPooler");
    b.poolTypeName = QStringLiteral("TPosPoolManager");
    b.formClass = QStringLiteral("TfrmMainPosRDM");
    b.secondInstanceText = QStringLiteral("已有一个<门店数据交换服务器>在运行！");
    b.lockFailureText = QStringLiteral("门店交换服务器不能锁住<RDM>");
    b.busyText = kBusy;
    b.applicationTitle = QStringLiteral("连锁软件门店数据交换服务器");
    b.captionFormat = QStringLiteral("%s门店数据交换服务器");
    b.panelShowsState = true;
    b.dropsLoopExceptions = false;
    b.registersMidas = false;
    return b;
}

// Back-office build: of the three it alone has registersMidas set.
ServerBuild makeMis()
{
    ServerBuild b;
    b.executable = QStringLiteral("NvsoftMisServer");
    b.libraryHelp = QStringLiteral("NvsoftMisServer Library");
    b.libid = QStringLiteral("{3C394541-7FC7-4558-888C-33DA6634732F}");
    b.interfaceName = QStringLiteral("INvsoftRdmMis");
    b.iid = QStringLiteral("{0F2237E9-8035-40BE-B42C-CBD32DB7F6B4}");
    b.interfaceDoc = QStringLiteral("为<Norvel后台数据交换服务器>提供服务");
    b.moduleClass = QStringLiteral("NvsoftRdmMis");
    b.moduleClsid = QStringLiteral("{35D1567A-4E0E-4DD5-8103-C41DE5F6DB06}");
    b.moduleDoc = QStringLiteral("NvsoftRdmMis Object");
    // moduleProgId is executable plus "." plus moduleClass, so keep the three in step when
    // renaming. This build spells its class "Nvsoft" where the other two use "NvSoft".
    b.moduleProgId = QStringLiteral("NvsoftMisServer.NvsoftRdmMis");
    b.poolerClass = misPooler().className;
    b.poolerClsid = misPooler().clsid;
    b.poolerProgId = misPooler().progId;
    b.moduleTypeName = QStringLiteral("TNvsoftRdmMis");
    b.poolerTypeName = QStringLiteral("TMisPooler");
    b.poolTypeName = QStringLiteral("TMisPoolManager");
    b.formClass = QStringLiteral("TMainMisRDM");
    b.secondInstanceText = QStringLiteral("已有一个<Norvel后台数据交换服务器>在运行！");
    b.lockFailureText = QStringLiteral("后台交换服务器不能锁住<RDM>");
    b.busyText = kBusy;
    b.applicationTitle = QStringLiteral("连锁软件管理数据服务器");
    b.captionFormat = QStringLiteral("%s后台数据交换服务器");
    b.panelShowsState = true;
    b.dropsLoopExceptions = false;
    b.registersMidas = true;
    return b;
}

} // namespace

// Every "%s" in captionFormat is replaced, not only the first, and brandText goes in literally.
// For example, format "%sX" with brand "Shop " gives "Shop X"; an empty brand just removes the
// "%s".
QString ServerBuild::caption(const QString& brandText) const
{
    // Works on a copy because replace() changes the string in place and this method is const.
    QString text = captionFormat;
    return text.replace(QStringLiteral("%s"), brandText);
}

const ServerBuild& dataServerBuild()
{
    // Function-local static: it is built once on the first call, with initialisation guarded by
    // the language. Every later call returns the same object, so callers may keep the reference or
    // compare addresses.
    static const ServerBuild build = makeData();
    return build;
}

const ServerBuild& posServerBuild()
{
    static const ServerBuild build = makePos();
    return build;
}

const ServerBuild& misServerBuild()
{
    static const ServerBuild build = makeMis();
    return build;
}

const ServerBuild* findServerBuild(const QString& executable)
{
    QString name = executable;
    // Only one trailing ".exe", in any case, is removed: "NvsoftPosServer.EXE" finds the store
    // build. "bin/NvsoftPosServer.exe" finds nothing, because the directory part stays.
    if (name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    // The builds are tried in the order general, store, back-office, and the first
    // case-insensitive match wins. The returned pointer refers to a static table and stays valid
    // for the program's life.
    for (const ServerBuild* build : {&dataServerBuild(), &posServerBuild(), &misServerBuild()})
        if (build->executable.compare(name, Qt::CaseInsensitive) == 0)
            return build;
    // Reached for any unknown name, including an empty one.
    return nullptr;
}

} // namespace nv::dataserver
