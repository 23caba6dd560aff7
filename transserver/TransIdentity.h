// The identities clients know the communication server by: its type library, its one class and the
// class's interfaces. Clients reach the class by these ids, so they never change.
#pragma once

#include <QString>

namespace nv::trans {

inline const QString kProgram = QStringLiteral("NvsoftTransSrv");
inline const QString kLibraryName = QStringLiteral("NvsoftTransSrv");
inline const QString kLibId = QStringLiteral("{E4707EFD-0212-4E7E-B0B2-CC186BD81B35}");
inline const QString kLibraryHelp = QStringLiteral("NvsoftTransSrv Library");
inline const QString kClassName = QStringLiteral("NvsoftTransRdm");
inline const QString kClsid = QStringLiteral("{8C9A5F9B-5B06-4C30-978B-8F2925DC20A0}");
inline const QString kClassDescription = QStringLiteral("NvsoftTransRdm Object");
inline const QString kProgId = QStringLiteral("NvsoftTransSrv.NvsoftTransRdm");
inline const QString kInterfaceName = QStringLiteral("INvsoftTransRdm");
inline const QString kIid = QStringLiteral("{D014CC33-EF36-45CA-8BB3-4E7B432D348B}");
inline const QString kEventInterfaceName = QStringLiteral("INvsoftTransRdmEvent");
inline const QString kEventIid = QStringLiteral("{1B4B113A-4767-461D-86E8-722B9155026D}");
// The window caption and application title.
inline const QString kTitle = QStringLiteral("通信服务端");

constexpr int kCallDispId = 301;
constexpr int kPrintDispId = 302;
constexpr int kOnCalledDispId = 201;

} // namespace nv::trans
