// The text view hosts the system's web-browser control as a plain OLE container: the
// smallest set of container interfaces the control asks for, each answering at once, and
// the document handed over from memory through a stream, so that nothing is read from a
// file or the network. Every failure on the way ends in the plain rendering in the pane.
#include "ui/win32/html_view.h"

#include <commctrl.h>
#include <new>

#include <cstring>

#include "platform/memory.h"
#include "platform/system.h"
#include "ui/html_document.h"
#include "ui/html_text.h"

namespace {

// Window class registered for the child window that hosts the control over the pane; show_text
// registers it on every call and relies on a repeated registration failing without effect.
const char kHostClassName[] = "KezHtmlClassName";
const wchar_t kBrowserProgId[] = L"Shell.Explorer";
// Upper bound of the wait for the blank document in load_text: 10000 ms, so at most ten seconds of
// pumped messages.
const DWORD kDocumentWaitMs = 10000;

// Windows 95 (a build below 1998 of the Windows platform) gets an ANSI document
// without a charset head.
bool is_windows_95() {
  OSVERSIONINFOA info;
  ZeroMemory(&info, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExA(&info)) return false;
  // Only the low word of the build number is compared; with the 1998 threshold a build of 950
  // counts as Windows 95 and a build of 1998 does not.
  return info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && LOWORD(info.dwBuildNumber) < 1998;
}

// The browser control is hosted on Windows 95, 98 and Me and on NT 5 and later: never on
// NT 3 and 4.
bool browser_supported() {
  int major = nt_major_version();
  // A major version of 0 is taken as the non-NT family; for example NT 4 gives 4 and is refused,
  // NT 5 gives 5 and is accepted.
  return major == 0 || major >= 5;
}

// Handles one window message if one is waiting; otherwise waits a little for one, so
// that a wait built on this does not keep a processor busy.
void handle_one_message() {
  MSG message;
  // Peeking without removing first lets the function wait instead of blocking in GetMessageA when
  // the queue is empty.
  if (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
    // GetMessageA returns 0 for WM_QUIT and -1 on error; neither is dispatched.
    if (GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    return;
  }
  // Sleeps for at most 10 ms or until any input arrives, so a caller's loop polls roughly a
  // hundred times a second.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// BrowserSite

BrowserSite* BrowserSite::create() {
  void* memory = mem_alloc(sizeof(BrowserSite));
  // The object lives in mem_alloc memory, built there with placement new, so Release must run the
  // destructor and call mem_free rather than use delete.
  return memory ? new (memory) BrowserSite : nullptr;
}

STDMETHODIMP BrowserSite::QueryInterface(REFIID iid, void** result) {
  if (!result) return E_POINTER;
  // IUnknown is always answered with the IOleClientSite pointer, so every query for IUnknown
  // returns the same address, as COM identity requires.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
    *result = static_cast<IOleClientSite*>(this);
  } else if (IsEqualIID(iid, IID_IOleInPlaceSite)) {
    *result = static_cast<IOleInPlaceSite*>(this);
  } else if (IsEqualIID(iid, IID_IOleInPlaceFrame)) {
    *result = static_cast<IOleInPlaceFrame*>(this);
  } else if (IsEqualIID(iid, IID_IDispatch)) {
    *result = static_cast<IDispatch*>(this);
  } else {
    *result = nullptr;
    return E_NOINTERFACE;
  }
  // The reference added here belongs to the caller, who must release the returned pointer.
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) BrowserSite::AddRef() { return static_cast<ULONG>(++references_); }

STDMETHODIMP_(ULONG) BrowserSite::Release() {
  LONG count = --references_;
  if (count != 0) return static_cast<ULONG>(count);
  // The last release also lets go of the control, in case close_control was never called.
  if (control_) control_->Release();
  control_ = nullptr;
  this->~BrowserSite();
  mem_free(this);
  return 0;
}

STDMETHODIMP BrowserSite::SaveObject() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetMoniker(DWORD, DWORD, IMoniker**) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetContainer(IOleContainer**) { return E_NOINTERFACE; }
STDMETHODIMP BrowserSite::ShowObject() { return S_OK; }
STDMETHODIMP BrowserSite::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP BrowserSite::RequestNewObjectLayout() { return E_NOTIMPL; }

STDMETHODIMP BrowserSite::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  if (host_window_ && IsWindow(host_window_)) {
    *window = host_window_;
    return S_OK;
  }
  *window = nullptr;
  // S_FALSE with a null window tells the control that the host window no longer exists.
  return S_FALSE;
}

STDMETHODIMP BrowserSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP BrowserSite::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnUIActivate() { return S_OK; }

STDMETHODIMP BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                           RECT* position, RECT* clip, OLEINPLACEFRAMEINFO* frame_info) {
  if (!frame || !document || !position || !clip || !frame_info) return E_POINTER;
  *frame = static_cast<IOleInPlaceFrame*>(this);
  // The frame is handed out as a new reference; no separate document window is given, and the
  // place and clip are both the whole client area of the host window.
  AddRef();
  *document = nullptr;
  RECT client = {0, 0, 0, 0};
  GetClientRect(host_window_, &client);
  *position = client;
  *clip = client;
  frame_info->cb = sizeof(OLEINPLACEFRAMEINFO);
  frame_info->fMDIApp = FALSE;
  frame_info->hwndFrame = host_window_;
  frame_info->haccel = nullptr;
  frame_info->cAccelEntries = 0;
  return S_OK;
}

STDMETHODIMP BrowserSite::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnUIDeactivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnInPlaceDeactivate() { return S_OK; }
STDMETHODIMP BrowserSite::DiscardUndoState() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::DeactivateAndUndo() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnPosRectChange(const RECT*) { return S_OK; }

STDMETHODIMP BrowserSite::GetBorder(RECT*) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP BrowserSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP BrowserSite::EnableModeless(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::TranslateAccelerator(MSG*, WORD) { return S_OK; }

STDMETHODIMP BrowserSite::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

STDMETHODIMP BrowserSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  // Every name is unknown: the site offers the control no properties or methods through IDispatch.
  if (ids && count > 0) ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP BrowserSite::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

bool BrowserSite::create_control(const wchar_t* prog_id) {
  CLSID clsid;
  // CLSIDFromString also accepts a ProgID such as kBrowserProgId, which it looks up to find the
  // class.
  if (FAILED(CLSIDFromString(const_cast<LPOLESTR>(prog_id), &clsid))) return false;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(&control_)))) {
    control_ = nullptr;
    return false;
  }
  IOleObject* object = nullptr;
  if (SUCCEEDED(control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object))) && object) {
    // The site is given before InitNew, so the control has its container while it initialises;
    // failing queries here are ignored and the control still counts as created.
    object->SetClientSite(static_cast<IOleClientSite*>(this));
    object->Release();
  }
  IPersistStreamInit* persist = nullptr;
  if (SUCCEEDED(control_->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist))) && persist) {
    persist->InitNew();
    persist->Release();
  }
  return true;
}

void BrowserSite::do_verb(LONG verb) {
  if (!control_) return;
  IOleObject* object = nullptr;
  if (FAILED(control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object))) || !object) return;
  // The rectangle passed is position_, which stays empty until set_position has run, for example
  // from the host window's WM_SIZE.
  object->DoVerb(verb, nullptr, static_cast<IOleClientSite*>(this), 0, host_window_, &position_);
  object->Release();
}

void BrowserSite::activate(bool show) {
  if (show) {
    do_verb(OLEIVERB_INPLACEACTIVATE);
    do_verb(OLEIVERB_SHOW);
  } else {
    do_verb(OLEIVERB_HIDE);
  }
}

void BrowserSite::ui_activate(bool flag) {
  if (flag) do_verb(OLEIVERB_UIACTIVATE);
}

void BrowserSite::set_position(LONG left, LONG top, LONG right, LONG bottom) {
  // The rectangle is stored even when there is no control yet, so a later do_verb uses it.
  position_.left = left;
  position_.top = top;
  position_.right = right;
  position_.bottom = bottom;
  if (!control_) return;
  IOleInPlaceObject* in_place = nullptr;
  if (FAILED(control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place))) || !in_place)
    return;
  in_place->SetObjectRects(&position_, &position_);
  in_place->Release();
}

void BrowserSite::close_control() {
  if (!control_) return;
  IOleObject* object = nullptr;
  if (SUCCEEDED(control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object))) && object) {
    // Closed without saving and cut off from this site first, then deactivated; the site's own
    // reference to the control is released last.
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    object->Release();
  }
  IOleInPlaceObject* in_place = nullptr;
  if (SUCCEEDED(control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place))) &&
      in_place) {
    in_place->UIDeactivate();
    in_place->InPlaceDeactivate();
    in_place->Release();
  }
  control_->Release();
  control_ = nullptr;
}

IUnknown* BrowserSite::control() {
  // The caller owns the added reference and must release it, as build_browser does.
  if (control_) control_->AddRef();
  return control_;
}

// ---------------------------------------------------------------------------------------
// HtmlView

HtmlView::~HtmlView() {
  // Destroying the window runs WM_DESTROY and so release_browser, which frees the COM objects
  // before OLE is uninitialised.
  destroy_host_window();
  if (ole_initialised_) OleUninitialize();
  ole_initialised_ = false;
}

void HtmlView::destroy_host_window() {
  HWND window = host_window_;
  // The field is cleared before DestroyWindow, so the WM_DESTROY handler does not see this window
  // as current and nothing tries to destroy it twice.
  host_window_ = nullptr;
  if (window) DestroyWindow(window);
}

LRESULT CALLBACK HtmlView::host_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const CREATESTRUCTA* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
    // lpCreateParams is the HtmlView passed as the last argument of CreateWindowExA; messages that
    // arrive before WM_NCCREATE find no view and go straight to DefWindowProcA.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  HtmlView* view = reinterpret_cast<HtmlView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (view) {
    switch (message) {
      case WM_CREATE:
        view->build_browser(window);
        break;
      case WM_SIZE:
        // WM_SIZE carries the client width in the low word and the height in the high word: a 400
        // by 300 client becomes the rectangle 0,0,400,300.
        if (view->site_) view->site_->set_position(0, 0, LOWORD(lparam), HIWORD(lparam));
        break;
      case WM_DESTROY:
        view->release_browser();
        // A window destroyed with its dialog is not destroyed a second time later.
        if (view->host_window_ == window) view->host_window_ = nullptr;
        break;
    }
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

void HtmlView::build_browser(HWND window) {
  if (!browser_supported()) return;
  // Set here because WM_CREATE runs inside CreateWindowExA, before show_text receives the handle,
  // and load_text pumps messages that may need it.
  host_window_ = window;
  site_ = BrowserSite::create();
  if (!site_) return;
  site_->set_host_window(window);
  // The result is not checked: without a control every later step does nothing, browser_ stays
  // null and no text is loaded, which leads to the fallback.
  site_->create_control(kBrowserProgId);
  site_->activate(true);
  site_->ui_activate(true);
  if (IUnknown* control = site_->control()) {
    if (FAILED(control->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser_)))) browser_ = nullptr;
    // Offline mode keeps the control from going to the network; the text reaches it only through
    // the stream.
    if (browser_) browser_->put_Offline(1);
    control->Release();
  }
  if (browser_) load_text();
}

void HtmlView::release_browser() {
  // The browser interface is released before the site closes and releases the control it belongs
  // to.
  if (browser_) browser_->Release();
  browser_ = nullptr;
  if (site_) {
    site_->close_control();
    site_->Release();
  }
  site_ = nullptr;
}

void HtmlView::load_text() {
  BSTR blank = SysAllocString(L"about:blank");
  VARIANT none;
  VariantInit(&none);
  // Navigating to about:blank makes the control create an empty document, which then receives the
  // text through its IPersistStreamInit.
  browser_->Navigate(blank, &none, &none, &none, &none);
  SysFreeString(blank);

  size_t size = html_document_block_size(text_);
  // A size of 0 leaves loaded_ false, so show_text falls back to the plain rendering. GMEM_FIXED
  // makes GlobalLock return the block's address.
  HGLOBAL block = size ? GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size) : nullptr;
  if (!block) return;
  // The charset head is left out only on Windows 95.
  build_html_document(text_, !is_windows_95(), static_cast<char*>(GlobalLock(block)));
  GlobalUnlock(block);
  IStream* stream = nullptr;
  // With TRUE the stream frees the block on its last release; only when no stream was made is the
  // block freed here.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || !stream) {
    GlobalFree(block);
    return;
  }

  // The blank document arrives through the control's own window messages.
  IDispatch* document = nullptr;
  DWORD start = GetTickCount();
  for (;;) {
    // Messages handled here may have destroyed the browser with its window.
    if (!browser_) break;
    if (SUCCEEDED(browser_->get_Document(&document)) && document) break;
    document = nullptr;
    // The subtraction is done in DWORD, so a tick counter that wraps around during the wait still
    // gives the right elapsed time.
    if (GetTickCount() - start >= kDocumentWaitMs) break;
    handle_one_message();
  }

  if (document) {
    IPersistStreamInit* persist = nullptr;
    if (SUCCEEDED(document->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist))) &&
        persist) {
      persist->InitNew();
      // Only a successful Load sets loaded_; every earlier failure leaves it false.
      loaded_ = SUCCEEDED(persist->Load(stream));
      persist->Release();
    }
    document->Release();
  }
  stream->Release();
}

void HtmlView::show_text(HINSTANCE instance, HWND pane, const char* text) {
  if (!pane || !text) return;
  if (!ole_asked_) {
    ole_asked_ = true;
    // OLE is asked for only once per view, even when the first attempt failed; the destructor
    // balances it only after a success.
    ole_initialised_ = SUCCEEDED(OleInitialize(nullptr));
    InitCommonControls();
  }

  // Cleared so that a success of an earlier call cannot skip the fallback now.
  loaded_ = false;
  ShowWindow(pane, SW_HIDE);
  WNDCLASSA window_class;
  ZeroMemory(&window_class, sizeof(window_class));
  window_class.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  window_class.lpfnWndProc = host_window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kHostClassName;
  RegisterClassA(&window_class);  // fails harmlessly when the class exists
  instance_ = instance;
  text_ = text;

  HWND parent = GetParent(pane);
  RECT r;
  GetWindowRect(pane, &r);
  // The pane's screen rectangle is converted as its two corner points into the parent's client
  // coordinates.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  // Any earlier host window is removed before a new one is created over the same pane.
  destroy_host_window();

  // Inset by one pixel on each side: a pane at 10,20 to 210,120 gives a window at x 11, y 20, 198
  // wide and 100 high. The browser is built and loaded within this call.
  HWND window = CreateWindowExA(0, kHostClassName, "", WS_CHILD, r.left + 1, r.top, r.right - r.left - 2,
                                r.bottom - r.top, parent, nullptr, instance, this);
  if (window) {
    // Also where no browser was built in it: the fallback below must take it away.
    host_window_ = window;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
  }
  // text_ is needed only while CreateWindowExA runs WM_CREATE, which is why the caller's text need
  // not outlive show_text.
  text_ = nullptr;
  // On success the host window stays over the hidden pane.
  if (loaded_) return;

  // Fallback: the plain rendering in the pane itself.
  destroy_host_window();
  ShowWindow(pane, SW_SHOW);
  size_t length = std::strlen(text);
  // plain_to_html works in place, so the buffer is sized with html_document_block_size rather than
  // with the text's length.
  char* buffer = static_cast<char*>(mem_alloc(html_document_block_size(text)));
  if (!buffer) return;
  std::memcpy(buffer, text, length + 1);
  if (!looks_like_html(buffer)) plain_to_html(buffer);
  // html_to_plain returns a new allocation, released below with mem_free like the working copy.
  char* plain = html_to_plain(buffer);
  if (plain) SetWindowTextA(pane, plain);
  mem_free(plain);
  mem_free(buffer);
}
