#pragma once
// CInterfaceImpl<I>: the usual base of an object that offers one interface I; it answers
// IID_IUnknown and I::kIID. See kit/CInterfaceImplBase.h.

#include "kit/CInterfaceImplBase.h"

template <class I>
class CInterfaceImpl : public CInterfaceImplBase<I, I> {
protected:
    ~CInterfaceImpl() override = default;
};
