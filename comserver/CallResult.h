// The outcome of one call, as it travels back in a reply: the result code, the method's result (its
// out-and-return-value parameter), the values of by-reference arguments after the call, and the error
// information when the code is a failure.
#pragma once

#include "comserver/ComError.h"

#include <QVariant>
#include <QVariantList>

namespace nv::com {

struct CallResult
{
    HRESULT hresult = S_OK;
    QVariant result;
    // One entry per argument of the call: the argument's value after the call for by-reference and
    // out parameters, Empty for arguments passed by value.
    QVariantList outArgs;
    ErrorInfo error;

    bool succeeded() const { return Succeeded(hresult); }

    static CallResult failure(HRESULT hr, const ErrorInfo& info)
    {
        CallResult r;
        r.hresult = hr;
        r.error = info;
        return r;
    }
    static CallResult failure(HRESULT hr, const QString& description, const QString& source = QString(),
                              const QString& iid = QString())
    {
        return failure(hr, ErrorInfo{description, source, iid});
    }
    // The result, or ComError when the call failed.
    QVariant valueOrThrow() const
    {
        if (!succeeded())
            throw ComError(hresult, error);
        return result;
    }
};

} // namespace nv::com
