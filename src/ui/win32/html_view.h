// The text view of the start and licence dialogs: shows a text (plain or HTML) over a
// text pane by hosting the system's web-browser control in a child window of its own,
// fed from memory. Whenever the control cannot be had or cannot load the text, the pane
// itself shows a plain rendering of the text instead.
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <ole2.h>

// The container side of the browser control: client site, in-place site, in-place frame
// and dispatch in one object with one reference count (starts at 1).
class BrowserSite : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame, public IDispatch {
 public:
  // A new site with one reference; null without memory.
  static BrowserSite* create();

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** result) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IOleClientSite
  STDMETHODIMP SaveObject() override;
  STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  STDMETHODIMP GetContainer(IOleContainer** container) override;
  STDMETHODIMP ShowObject() override;
  STDMETHODIMP OnShowWindow(BOOL show) override;
  STDMETHODIMP RequestNewObjectLayout() override;

  // IOleWindow, shared by the in-place site and the frame.
  STDMETHODIMP GetWindow(HWND* window) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override;
  STDMETHODIMP OnInPlaceActivate() override;
  STDMETHODIMP OnUIActivate() override;
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, RECT* position,
                                RECT* clip, OLEINPLACEFRAMEINFO* frame_info) override;
  STDMETHODIMP Scroll(SIZE extent) override;
  STDMETHODIMP OnUIDeactivate(BOOL undoable) override;
  STDMETHODIMP OnInPlaceDeactivate() override;
  STDMETHODIMP DiscardUndoState() override;
  STDMETHODIMP DeactivateAndUndo() override;
  STDMETHODIMP OnPosRectChange(const RECT* position) override;

  // IOleInPlaceUIWindow
  STDMETHODIMP GetBorder(RECT* border) override;
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS widths) override;
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS widths) override;
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) override;

  // IOleInPlaceFrame
  STDMETHODIMP InsertMenus(HMENU shared, LPOLEMENUGROUPWIDTHS widths) override;
  STDMETHODIMP SetMenu(HMENU shared, HOLEMENU descriptor, HWND active_object) override;
  STDMETHODIMP RemoveMenus(HMENU shared) override;
  STDMETHODIMP SetStatusText(LPCOLESTR text) override;
  STDMETHODIMP EnableModeless(BOOL enable) override;
  STDMETHODIMP TranslateAccelerator(MSG* message, WORD id) override;

  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                      EXCEPINFO* exception, UINT* argument_error) override;

  // The window the control lives in; its client area is the control's place.
  void set_host_window(HWND window) { host_window_ = window; }
  // Creates the control of a ProgID, gives it this site and initialises it; false when
  // it could not be created.
  bool create_control(const wchar_t* prog_id);
  // Activates the control in place and shows it (show), or hides it.
  void activate(bool show);
  // Makes the control UI-active when flag is set.
  void ui_activate(bool flag);
  // Stores the control's rectangle in the host window and tells the control.
  void set_position(LONG left, LONG top, LONG right, LONG bottom);
  // Closes the control without saving, takes this site from it and releases it.
  void close_control();
  // The control with a reference added for the caller; null when there is none.
  IUnknown* control();

 private:
  BrowserSite() = default;
  ~BrowserSite() = default;
  void do_verb(LONG verb);

  LONG references_ = 1;
  HWND host_window_ = nullptr;
  IUnknown* control_ = nullptr;
  RECT position_ = {0, 0, 0, 0};
};

class HtmlView {
 public:
  HtmlView() = default;
  ~HtmlView();
  HtmlView(const HtmlView&) = delete;
  HtmlView& operator=(const HtmlView&) = delete;

  // Shows text (plain or HTML) over pane; the text is only read during the call.
  void show_text(HINSTANCE instance, HWND pane, const char* text);
  // Destroys the window shown over the pane, if any, so that the pane shows again.
  void destroy_host_window();

 private:
  static LRESULT CALLBACK host_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void build_browser(HWND window);
  void release_browser();
  void load_text();

  HINSTANCE instance_ = nullptr;
  HWND host_window_ = nullptr;
  BrowserSite* site_ = nullptr;
  IWebBrowser2* browser_ = nullptr;
  const char* text_ = nullptr;
  bool ole_asked_ = false;
  bool ole_initialised_ = false;
  bool loaded_ = false;
};
