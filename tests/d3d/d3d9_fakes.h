// Stand-ins for the Direct3D 9 calls whose failures Wine never gives: a Direct3D 9Ex object whose adapter
// identifier and device creations answer what the test sets, and a device whose render-target, copy and
// query calls do likewise. Both carry the full vtables of their interfaces (slot numbers from
// d3d9_vtable_slots.h); methods not answered here return E_NOTIMPL and write nothing. Each object counts its
// references. Windows only.
//
// Threads: the test's thread. Ownership: the test owns every fake (Release never frees).
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <cstring>
#include <vector>

#include "tests/d3d/d3d9_vtable_slots.h"
#include "tests/d3d/dxgi_fakes.h"
#include "tests/d3d/fence_fakes.h"

namespace zel::test {

// A query whose GetData answers S_OK at once.
class FakeQuery9 : public FakeCom<IDirect3DQuery9> {
 public:
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
  D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return D3DQUERYTYPE_EVENT; }
  DWORD STDMETHODCALLTYPE GetDataSize() override { return 0; }
  HRESULT STDMETHODCALLTYPE Issue(DWORD) override {
    ++issues;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetData(void*, DWORD, DWORD) override { return S_OK; }
  int issues = 0;
};

class FakeDevice9 : public FakeVtableObject {
 public:
  FakeDevice9() { vtable = table(); }
  IDirect3DDevice9* get() { return reinterpret_cast<IDirect3DDevice9*>(this); }

  // What CreateRenderTarget and CreateQuery hand out (null: E_OUTOFMEMORY), what StretchRect answers, and
  // the rectangles it was given.
  FakeSurface9* stage = nullptr;
  FakeQuery9* query = nullptr;
  HRESULT stretchResult = S_OK;
  std::vector<RECT> stretched;

 private:
  static HRESULT STDMETHODCALLTYPE queryInterface(FakeDevice9* self, REFIID iid, void** object) {
    if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(IDirect3DDevice9))) {
      *object = self;
      ++self->count;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  static HRESULT STDMETHODCALLTYPE createRenderTarget(FakeDevice9* self, UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE,
                                                      DWORD, BOOL, IDirect3DSurface9** out, HANDLE*) {
    if (!self->stage) return E_OUTOFMEMORY;
    self->stage->AddRef();
    *out = self->stage;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE stretchRect(FakeDevice9* self, IDirect3DSurface9*, const RECT* source,
                                               IDirect3DSurface9*, const RECT*, D3DTEXTUREFILTERTYPE) {
    self->stretched.push_back(*source);
    return self->stretchResult;
  }
  static HRESULT STDMETHODCALLTYPE createQuery(FakeDevice9* self, D3DQUERYTYPE, IDirect3DQuery9** out) {
    if (!self->query) return E_OUTOFMEMORY;
    self->query->AddRef();
    *out = self->query;
    return S_OK;
  }
  static void** table() {
    static std::vector<void*> slots = [] {
      std::vector<void*> t(zelDevice9SlotCount, reinterpret_cast<void*>(&fakeNotImplemented));
      t[0] = reinterpret_cast<void*>(&queryInterface);
      t[1] = reinterpret_cast<void*>(&fakeAddRef);
      t[2] = reinterpret_cast<void*>(&fakeRelease);
      t[zelDevice9SlotCreateRenderTarget] = reinterpret_cast<void*>(&createRenderTarget);
      t[zelDevice9SlotStretchRect] = reinterpret_cast<void*>(&stretchRect);
      t[zelDevice9SlotCreateQuery] = reinterpret_cast<void*>(&createQuery);
      return t;
    }();
    return slots.data();
  }
};

class FakeD3D9Ex : public FakeVtableObject {
 public:
  FakeD3D9Ex() { vtable = table(); }
  IDirect3D9Ex* get() { return reinterpret_cast<IDirect3D9Ex*>(this); }

  bool answersEx = true;  // QueryInterface answers IDirect3D9Ex
  HRESULT identifierResult = S_OK;
  const char* description = "Fake Adapter";
  // What CreateDeviceEx and CreateDevice hand out (null: D3DERR_NOTAVAILABLE), and the behaviour flags and
  // windows each call was given.
  FakeDevice9* deviceEx = nullptr;
  FakeDevice9* device = nullptr;
  std::vector<DWORD> exFlags, flags;
  std::vector<HWND> windows;

 private:
  static HRESULT STDMETHODCALLTYPE queryInterface(FakeD3D9Ex* self, REFIID iid, void** object) {
    if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(IDirect3D9)) ||
        (self->answersEx && IsEqualGUID(iid, __uuidof(IDirect3D9Ex)))) {
      *object = self;
      ++self->count;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  static HRESULT STDMETHODCALLTYPE getAdapterIdentifier(FakeD3D9Ex* self, UINT, DWORD, D3DADAPTER_IDENTIFIER9* id) {
    if (FAILED(self->identifierResult)) return self->identifierResult;
    *id = {};
    std::strncpy(id->Description, self->description, sizeof id->Description - 1);
    id->VendorId = 0x1234;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE createDevice(FakeD3D9Ex* self, UINT, D3DDEVTYPE, HWND window, DWORD behaviour,
                                                D3DPRESENT_PARAMETERS*, IDirect3DDevice9** out) {
    self->flags.push_back(behaviour);
    self->windows.push_back(window);
    if (!self->device) return D3DERR_NOTAVAILABLE;
    ++self->device->count;
    *out = self->device->get();
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE createDeviceEx(FakeD3D9Ex* self, UINT, D3DDEVTYPE, HWND window, DWORD behaviour,
                                                  D3DPRESENT_PARAMETERS*, D3DDISPLAYMODEEX*, IDirect3DDevice9Ex** out) {
    self->exFlags.push_back(behaviour);
    self->windows.push_back(window);
    if (!self->deviceEx) return D3DERR_NOTAVAILABLE;
    ++self->deviceEx->count;
    *out = reinterpret_cast<IDirect3DDevice9Ex*>(self->deviceEx->get());
    return S_OK;
  }
  static void** table() {
    static std::vector<void*> slots = [] {
      std::vector<void*> t(zelD3D9SlotCount, reinterpret_cast<void*>(&fakeNotImplemented));
      t[0] = reinterpret_cast<void*>(&queryInterface);
      t[1] = reinterpret_cast<void*>(&fakeAddRef);
      t[2] = reinterpret_cast<void*>(&fakeRelease);
      t[zelD3D9SlotGetAdapterIdentifier] = reinterpret_cast<void*>(&getAdapterIdentifier);
      t[zelD3D9SlotCreateDevice] = reinterpret_cast<void*>(&createDevice);
      t[zelD3D9SlotCreateDeviceEx] = reinterpret_cast<void*>(&createDeviceEx);
      return t;
    }();
    return slots.data();
  }
};

}  // namespace zel::test
