#pragma once

#include "platform/com.h"

#include <atomic>

// The native bridge component's interface as the plug-in uses it. The
// component is not part of this project; it is created by its class
// identifier (platform::CoCreateInstance) and called through its method
// table, whose order (IUnknown 0-2, IDispatch 3-6, then 7-19 below) any
// implementation must keep. Strings are BSTRs: the caller frees what it
// passes and what it gets back.
class INativeBridge : public platform::IDispatch
{
public:
    virtual platform::HRESULT Reserved7() = 0;
    virtual platform::HRESULT Reserved8() = 0;
    virtual platform::HRESULT Reserved9() = 0;
    virtual platform::HRESULT Reserved10() = 0;
    virtual platform::HRESULT ConnectNative(platform::BSTR hostName) = 0;        // 11
    virtual platform::HRESULT PostNativeMessage(platform::BSTR message) = 0;     // 12
    virtual platform::HRESULT DisconnectNative() = 0;                            // 13
    virtual platform::HRESULT GetNativeMessage(platform::BSTR* message) = 0;     // 14: null or empty when none waits
    virtual platform::HRESULT IsConnected(platform::VARIANT_BOOL* connected) = 0; // 15
    virtual platform::HRESULT Reserved16() = 0;
    virtual platform::HRESULT Reserved17() = 0;
    virtual platform::HRESULT GetErrorCode(int32_t* code) = 0;                   // 18
    virtual platform::HRESULT GetErrorMessage(platform::BSTR* text) = 0;         // 19

protected:
    ~INativeBridge() = default;
};

// {6B1C52A3-0F4E-4C8B-9D2E-7A51C3E0B104}
constexpr platform::CLSID CLSID_NativeBridge{
    0x6B1C52A3, 0x0F4E, 0x4C8B, {0x9D, 0x2E, 0x7A, 0x51, 0xC3, 0xE0, 0xB1, 0x04}};
// {D40F9E27-58A1-4F36-B7C2-1E8A9F3D6C55}
constexpr platform::IID IID_INativeBridge{
    0xD40F9E27, 0x58A1, 0x4F36, {0xB7, 0xC2, 0x1E, 0x8A, 0x9F, 0x3D, 0x6C, 0x55}};

// A base for implementations of the bridge: reference counting, the
// interface query and the operations the plug-in does not use. Members
// added here (the destructor included) come after position 19.
class NativeBridgeBase : public INativeBridge
{
public:
    platform::HRESULT QueryInterface(const platform::IID& iid, void** object) override
    {
        if (!object)
            return platform::E_POINTER;
        if (iid == platform::IID_IUnknown || iid == platform::IID_IDispatch || iid == IID_INativeBridge) {
            AddRef();
            *object = static_cast<INativeBridge*>(this);
            return platform::S_OK;
        }
        *object = nullptr;
        return platform::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++m_references; }
    uint32_t Release() override
    {
        const uint32_t left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    platform::HRESULT GetTypeInfoCount() override { return platform::E_NOTIMPL; }
    platform::HRESULT GetTypeInfo() override { return platform::E_NOTIMPL; }
    platform::HRESULT GetIDsOfNames() override { return platform::E_NOTIMPL; }
    platform::HRESULT Invoke() override { return platform::E_NOTIMPL; }
    platform::HRESULT Reserved7() override { return platform::E_NOTIMPL; }
    platform::HRESULT Reserved8() override { return platform::E_NOTIMPL; }
    platform::HRESULT Reserved9() override { return platform::E_NOTIMPL; }
    platform::HRESULT Reserved10() override { return platform::E_NOTIMPL; }
    platform::HRESULT Reserved16() override { return platform::E_NOTIMPL; }
    platform::HRESULT Reserved17() override { return platform::E_NOTIMPL; }

protected:
    virtual ~NativeBridgeBase() = default;

private:
    std::atomic<uint32_t> m_references{1};
};
