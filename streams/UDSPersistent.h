#pragma once
#include <memory>
#include <string>

namespace sorvane {

// Root of the value-like classes (formats, fact values, format properties): they copy themselves
// from one another through Assign and make copies of their own class through Clone.
class TDSPersistent {
public:
    TDSPersistent() = default;
    TDSPersistent(const TDSPersistent&) = delete;
    TDSPersistent& operator=(const TDSPersistent&) = delete;
    virtual ~TDSPersistent() = default;

    virtual std::string ClassName() const { return "TDSPersistent"; }

    // Copies Source into this object. The default hands the work to Source.AssignTo, which
    // raises "Cannot assign a <source class> to a <this class>" unless a class knows the pair.
    // A null Source raises the same error with "nil" as the source class.
    virtual void Assign(const TDSPersistent* source);

    // A new, empty instance of this object's own class (the virtual constructor).
    virtual std::unique_ptr<TDSPersistent> CreateNew() const = 0;

    // A new instance of this object's own class, assigned from this object.
    std::unique_ptr<TDSPersistent> Clone() const;

protected:
    // Copies this object into Dest; the default raises the cannot-assign error.
    virtual void AssignTo(TDSPersistent& dest) const;
    [[noreturn]] void AssignError(const TDSPersistent* source) const;
};

} // namespace sorvane
