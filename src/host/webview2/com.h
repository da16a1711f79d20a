// COM for the WebView2 window: owning pointers, strings the callee allocates, and WebView2's handler
// interfaces implemented around a function.
#pragma once

#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace tarnovel::host::webview2 {

using Microsoft::WRL::ComPtr;

// Takes over the reference a new object comes with. (mingw-w64's ComPtr::Attach adds a reference of its
// own, unlike Microsoft's, so an object attached with it is never freed.)
template <class T>
ComPtr<T> adopt(T* fresh) {
    ComPtr<T> p;
    *p.GetAddressOf() = fresh;
    return p;
}

// mingw declares no __uuidof for the SDK's interfaces, so ComPtr::As cannot be used: ask by IID.
template <class T>
ComPtr<T> query(IUnknown* from, REFIID iid) {
    ComPtr<T> to;
    if (from) from->QueryInterface(iid, reinterpret_cast<void**>(to.GetAddressOf()));
    return to;
}

// A string that a COM call allocated with CoTaskMemAlloc and handed over.
class CoString {
public:
    CoString() = default;
    ~CoString() { CoTaskMemFree(p_); }
    CoString(const CoString&) = delete;
    CoString& operator=(const CoString&) = delete;

    LPWSTR* put() {
        CoTaskMemFree(p_);
        p_ = nullptr;
        return &p_;
    }
    const wchar_t* get() const { return p_; }
    std::wstring str() const { return p_ ? std::wstring(p_) : std::wstring(); }

private:
    LPWSTR p_ = nullptr;
};

inline std::string hresultText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// One of WebView2's handler interfaces (a single Invoke method) around a function of the same
// parameters. The SDK's own helper for this (WRL's Callback) does not build with mingw.
template <class I, class Invoke = decltype(&I::Invoke)>
class Handler;

template <class I, class... A>
class Handler<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> final : public I {
public:
    template <class F>
    Handler(REFIID iid, F&& fn) : iid_(iid), fn_(std::forward<F>(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == iid_ || riid == IID_IUnknown) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;  // COM's ownership: the last reference frees the object
        return left;
    }
    // No exception may cross into the web engine.
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
        try {
            return fn_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    const IID iid_;
    std::function<HRESULT(A...)> fn_;
    std::atomic<ULONG> refs_{1};
};

// A new handler of interface I (whose IID is `iid`) calling `fn`; the pointer holds its one reference.
template <class I, class F>
ComPtr<I> callback(REFIID iid, F&& fn) {
    return adopt<I>(new Handler<I>(iid, std::forward<F>(fn)));
}

}  // namespace tarnovel::host::webview2
