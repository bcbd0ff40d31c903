// The few Windows Runtime interfaces the WinRT surface calls, declared here because the MinGW headers have
// none of them. Each keeps the binary slot order of the platform's interface: IUnknown, IInspectable, then
// the interface's own methods in their published order. Methods the library never calls fill their slots
// with placeholders (answering E_NOTIMPL in a test's fake), so only the called slots carry real signatures.
//
// Threads: these are plain COM interfaces; the objects behind them say where they may be called.
// Ownership: COM reference counting; whoever receives an interface pointer through an out parameter owns one
// reference. Windows build only.
#pragma once

#include <windows.h>

#include <inspectable.h>

#include <cstdint>

#include "core/com_slots.h"

struct IDXGISwapChain;

namespace XRS::winrt {

struct Size {
  float Width;
  float Height;
};
struct Rect {
  float X;
  float Y;
  float Width;
  float Height;
};
// EventRegistrationToken: passed by value as one 64-bit integer.
struct Token {
  int64_t value;
};

// Base followed by n placeholder slots.
template <typename Base, int n>
using Skip = zel::com::Skip<Base, n>;

// Windows.UI.Core.ICoreWindow.
constexpr GUID kCoreWindowIid = {0x79B9D5F2, 0x879E, 0x4B89, {0xB7, 0x98, 0x79, 0xE4, 0x75, 0x98, 0x03, 0x0C}};
// An object answering this is not taken for a CoreWindow even when it answers ICoreWindow.
constexpr GUID kNotACoreWindowIid = {0x8A43ED9F, 0xF4E6, 0x4421, {0xAC, 0xF9, 0x1D, 0xAB, 0x29, 0x86, 0x82, 0x0C}};
// TypedEventHandler<CoreWindow, WindowSizeChangedEventArgs> and <CoreWindow, CoreWindowEventArgs>.
constexpr GUID kCoreWindowSizeChangedHandlerIid = {
    0x318DBB67, 0x4089, 0x5690, {0x90, 0x40, 0x1D, 0x45, 0x4F, 0xB2, 0xF6, 0x86}};
constexpr GUID kCoreWindowClosedHandlerIid = {
    0xD08E4F66, 0x3457, 0x57F2, {0xBA, 0x0C, 0xCB, 0x34, 0x71, 0x33, 0xBD, 0x15}};

// Windows.UI.Xaml: Controls.ISwapChainPanel, IFrameworkElement, IDependencyObject, SizeChangedEventHandler.
constexpr GUID kXamlSwapChainPanelIid = {
    0xC589644F, 0xEBA8, 0x427A, {0xB7, 0x5A, 0x9F, 0x1F, 0x93, 0xA1, 0x1A, 0xE9}};
constexpr GUID kXamlFrameworkElementIid = {
    0xA391D09B, 0x4A99, 0x4B7C, {0x9D, 0x8D, 0x6F, 0xA5, 0xD0, 0x1F, 0x6F, 0xBF}};
constexpr GUID kXamlDependencyObjectIid = {
    0x5C526665, 0xF60E, 0x4912, {0xAF, 0x59, 0x5F, 0xE0, 0x68, 0x0F, 0x08, 0x9D}};
constexpr GUID kXamlSizeChangedHandlerIid = {
    0x1115B13C, 0x25D2, 0x480B, {0x89, 0xDC, 0xEB, 0x3D, 0xCB, 0xD6, 0xB7, 0xFA}};

// Microsoft.UI.Xaml (WinUI 3): the same four.
constexpr GUID kWinUISwapChainPanelIid = {
    0x08844F85, 0xAA1B, 0x540D, {0xBE, 0xF2, 0xB2, 0xBB, 0x7B, 0x25, 0x7F, 0x8C}};
constexpr GUID kWinUIFrameworkElementIid = {
    0xFE08F13D, 0xDC6A, 0x5495, {0xAD, 0x44, 0xC2, 0xD8, 0xD2, 0x18, 0x63, 0xB0}};
constexpr GUID kWinUIDependencyObjectIid = {
    0xE7BEAEE7, 0x160E, 0x50F7, {0x87, 0x89, 0xD6, 0x34, 0x63, 0xF9, 0x79, 0xFA}};
constexpr GUID kWinUISizeChangedHandlerIid = {
    0x8D7B1A58, 0x14C6, 0x51C9, {0x89, 0x2C, 0x9F, 0xCC, 0xE3, 0x68, 0xE7, 0x7D}};

// A delegate: IUnknown, then Invoke(sender, args). Every handler the surface registers has this shape.
struct IEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IInspectable* args) = 0;
};

// Windows.UI.Core.IWindowSizeChangedEventArgs: Size.
struct IWindowSizeChangedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Size(Size* value) = 0;
};

// Windows.UI.Xaml and Microsoft.UI.Xaml ISizeChangedEventArgs (the same layout): PreviousSize, NewSize.
struct ISizeChangedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_PreviousSize(Size* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewSize(Size* value) = 0;
};

// Windows.UI.Core.ICoreWindow: AutomationHostProvider, Bounds; CustomProperties, Dispatcher, FlowDirection
// and IsInputEnabled and PointerCursor (get, put), PointerPosition, Visible, Activate, Close,
// GetAsyncKeyState, GetKeyState, Release- and SetPointerCapture, Activated, AutomationProviderRequested and
// CharacterReceived (add, remove); Closed; InputEnabled, KeyDown, KeyUp, PointerCaptureLost,
// PointerEntered, PointerExited, PointerMoved, PointerPressed, PointerReleased, TouchHitTesting and
// PointerWheelChanged (add, remove); SizeChanged.
struct ICoreWindowBounds : Skip<IInspectable, 1> {
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(Rect* value) = 0;
};
struct ICoreWindowClosed : Skip<ICoreWindowBounds, 22> {
  virtual HRESULT STDMETHODCALLTYPE add_Closed(IEventHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Closed(Token token) = 0;
};
struct ICoreWindow : Skip<ICoreWindowClosed, 22> {
  virtual HRESULT STDMETHODCALLTYPE add_SizeChanged(IEventHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SizeChanged(Token token) = 0;
};

// Windows.UI.Xaml.Controls.ISwapChainPanel and its WinUI 3 twin: only asked for, never called.
struct ISwapChainPanel : IInspectable {};

// The panels' native interfaces (windows.ui.xaml.media.dxinterop.h and its WinUI 3 twin): IUnknown, then
// SetSwapChain, which must run on the panel's UI thread.
constexpr GUID kXamlSwapChainPanelNativeIid = {
    0xF92F19D2, 0x3ADE, 0x45A6, {0xA2, 0x0C, 0xF6, 0xF1, 0xEA, 0x90, 0x55, 0x4B}};
constexpr GUID kWinUISwapChainPanelNativeIid = {
    0x63AAD0B8, 0x7C24, 0x40FF, {0x85, 0xA8, 0x64, 0x0D, 0x94, 0x4C, 0xC3, 0x25}};
struct ISwapChainPanelNative : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSwapChain(IDXGISwapChain* swapChain) = 0;
};

// Windows.UI.Xaml.IDependencyObject: GetValue, SetValue, ClearValue, ReadLocalValue, GetAnimationBaseValue,
// Dispatcher (a CoreDispatcher).
struct IXamlDependencyObject : Skip<IInspectable, 5> {
  virtual HRESULT STDMETHODCALLTYPE get_Dispatcher(IInspectable** value) = 0;
};

// Microsoft.UI.Xaml.IDependencyObject: the five above, RegisterPropertyChangedCallback,
// UnregisterPropertyChangedCallback, Dispatcher, DispatcherQueue.
struct IWinUIDependencyObject : Skip<IInspectable, 8> {
  virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** value) = 0;
};

// Both IFrameworkElement versions begin Triggers, Resources (get, put), Tag (get, put), Language (get, put),
// ActualWidth, ActualHeight, then Width, Height, MinWidth, MaxWidth, MinHeight, MaxHeight,
// HorizontalAlignment, VerticalAlignment, Margin and Name (get, put), BaseUri, DataContext (get, put).
struct IFrameworkElementSize : Skip<IInspectable, 7> {
  virtual HRESULT STDMETHODCALLTYPE get_ActualWidth(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ActualHeight(double* value) = 0;
};
using IFrameworkElementBase = Skip<IFrameworkElementSize, 23>;

// Windows.UI.Xaml.IFrameworkElement: then Style (get, put), Parent, FlowDirection (get, put), Loaded and
// Unloaded (add, remove), SizeChanged.
struct IXamlFrameworkElement : Skip<IFrameworkElementBase, 9> {
  virtual HRESULT STDMETHODCALLTYPE add_SizeChanged(IEventHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SizeChanged(Token token) = 0;
};

// Microsoft.UI.Xaml.IFrameworkElement: then seven focus properties (get, put), Style (get, put), Parent,
// FlowDirection and RequestedTheme (get, put), IsLoaded, ActualTheme, Loaded, Unloaded and
// DataContextChanged (add, remove), SizeChanged.
struct IWinUIFrameworkElement : Skip<IFrameworkElementBase, 29> {
  virtual HRESULT STDMETHODCALLTYPE add_SizeChanged(IEventHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SizeChanged(Token token) = 0;
};

// Windows.UI.Core.ICoreDispatcher and its DispatchedHandler delegate.
constexpr GUID kCoreDispatcherIid = {0x60DB2FA8, 0xB705, 0x4FDE, {0xA7, 0xD6, 0xEB, 0xBB, 0x18, 0x91, 0xD3, 0x9E}};
constexpr GUID kDispatchedHandlerIid = {
    0xD1F276C4, 0x98D8, 0x4636, {0xBF, 0x49, 0xEB, 0x79, 0x50, 0x75, 0x48, 0xE9}};
// Microsoft.UI.Dispatching (WinUI 3): IDispatcherQueue, IDispatcherQueue2, DispatcherQueueHandler.
constexpr GUID kWinUIDispatcherQueueIid = {
    0xF6EBF8FA, 0xBE1C, 0x5BF6, {0xA4, 0x67, 0x73, 0xDA, 0x28, 0x73, 0x8A, 0xE8}};
constexpr GUID kWinUIDispatcherQueue2Iid = {
    0x0CF48751, 0xF1AC, 0x59B8, {0xBA, 0x52, 0x6C, 0xE7, 0xA1, 0x44, 0x4D, 0x6F}};
constexpr GUID kWinUIDispatcherQueueHandlerIid = {
    0x2E0872A9, 0x4E29, 0x5F14, {0xB6, 0x88, 0xFB, 0x96, 0xD5, 0xF9, 0xD5, 0xF8}};
// IAgileObject: a callback answering it may be invoked on any thread.
constexpr GUID kAgileObjectIid = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

// A delegate without arguments (DispatchedHandler, DispatcherQueueHandler): IUnknown, then Invoke().
struct ICallbackHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};

constexpr int kCoreDispatcherPriorityNormal = 0;
constexpr int kDispatcherQueuePriorityNormal = 0;

// Windows.UI.Core.ICoreDispatcher: HasThreadAccess, ProcessEvents, RunAsync, RunIdleAsync. RunAsync's
// action out parameter is an IAsyncAction the library only releases.
struct ICoreDispatcher : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_HasThreadAccess(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessEvents(int options) = 0;
  virtual HRESULT STDMETHODCALLTYPE RunAsync(int priority, ICallbackHandler* callback, IUnknown** action) = 0;
};

// Microsoft.UI.Dispatching.IDispatcherQueue: CreateTimer, TryEnqueue, TryEnqueueWithPriority, then the
// shutdown events; IDispatcherQueue2: HasThreadAccess.
struct IWinUIDispatcherQueue : Skip<IInspectable, 2> {
  virtual HRESULT STDMETHODCALLTYPE TryEnqueueWithPriority(int priority, ICallbackHandler* callback,
                                                           boolean* enqueued) = 0;
};
struct IWinUIDispatcherQueue2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_HasThreadAccess(boolean* value) = 0;
};

}  // namespace XRS::winrt
