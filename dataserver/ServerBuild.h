// The identity of each of the three data exchange server builds (general, store, back-office): the
// names, class ids, program ids and texts that differ between them. Everything else in the server is
// the same code for all three.
#pragma once

#include <QString>

namespace nv::dataserver {

struct ServerBuild
{
    QString executable;     // also the type library name and the single-instance mutex name
    QString libraryHelp;    // type library help string
    QString libid;          // type library id
    QString interfaceName;  // the module's interface
    QString iid;            // its interface id
    QString interfaceDoc;   // its doc string
    QString moduleClass;    // module coclass name
    QString moduleClsid;    //
    QString moduleDoc;      // module coclass doc string
    QString moduleProgId;   // library name + "." + coclass name
    QString poolerClass;    // pooler coclass name
    QString poolerClsid;    //
    QString poolerProgId;   //
    QString moduleTypeName; // the module class
    QString poolerTypeName; // the pooler class
    QString poolTypeName;   // the pool class
    QString formClass;      // the main form class
    QString secondInstanceText;
    QString lockFailureText;
    QString busyText;
    QString applicationTitle;
    QString captionFormat;            // "%s" stands for the brand text
    bool panelShowsState = false;     // "[运行]" / "[停止]" after the panel caption
    bool dropsLoopExceptions = false; // exceptions reaching the event loop are logged, no box
    bool registersMidas = false;      // registers the data-packet library of the programs' folder

    // The window caption: captionFormat with the brand text for "%s".
    QString caption(const QString& brandText) const;
};

const ServerBuild& dataServerBuild();
const ServerBuild& posServerBuild();
const ServerBuild& misServerBuild();

// The build whose executable name matches (case ignored, a trailing ".exe" ignored); nullptr if none.
const ServerBuild* findServerBuild(const QString& executable);

} // namespace nv::dataserver
