// Base of every object that can be called by name: it names the dispatch table of its interface.
// Objects are shared (std::shared_ptr): a connection keeps the objects it made for its peer alive
// until the peer goes away, and a call in progress keeps its object alive until it returns.
#pragma once

namespace nv::com {

class DispatchTable;

class DispatchObject
{
public:
    virtual ~DispatchObject() = default;
    virtual const DispatchTable& dispatchTable() const = 0;
};

} // namespace nv::com
