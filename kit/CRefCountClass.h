#pragma once
// CRefCountClass<T>: a reference-counted class that is no interface of its own. It is IUnknown with
// the count, and QueryInterface answers IID_IUnknown and T::kIID (the class's own identifier).

#include "kit/CInterfaceImplBase.h"

template <class T>
class CRefCountClass : public CInterfaceImplBase<IUnknown, T> {
protected:
    ~CRefCountClass() override = default;
};
