// Failure codes of the call layer and the exception that carries one. A call that fails reaches the
// caller as a negative result code with a description, the program identifier of the class that was
// called (the source) and the interface id; these are the codes and texts the layer itself produces.
#pragma once

#include "foundation/core/Error.h"

#include <QString>

#include <cstdint>

namespace nv::com {

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005u);
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011Fu);
constexpr HRESULT RPC_E_INVALID_OBJECT = static_cast<HRESULT>(0x80010114u);
constexpr HRESULT RPC_E_CALL_REJECTED = static_cast<HRESULT>(0x80010001u);

inline bool Failed(HRESULT hr)
{
    return hr < 0;
}
inline bool Succeeded(HRESULT hr)
{
    return hr >= 0;
}

// "0x8000FFFF": how codes appear in messages and logs.
QString hResultText(HRESULT hr);

// The error information that travels with a failing result.
struct ErrorInfo
{
    QString description;
    QString source; // program identifier of the class called
    QString iid;    // interface id, registry form with braces
};

// Thrown by methods that want a particular code to reach the caller (any other exception becomes
// E_UNEXPECTED), and by the call helpers when a remote call fails.
class ComError : public Error
{
public:
    ComError(HRESULT hr, const QString& description, const QString& source = QString(),
             const QString& iid = QString());
    ComError(HRESULT hr, const ErrorInfo& info);

    HRESULT hresult() const { return m_hresult; }
    const ErrorInfo& info() const { return m_info; }
    QString description() const { return m_info.description; }
    QString source() const { return m_info.source; }

private:
    HRESULT m_hresult;
    ErrorInfo m_info;
};

} // namespace nv::com
