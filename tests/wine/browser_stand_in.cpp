// A stand-in for the web-browser control, for the text view's Wine tests: an in-process
// COM server that the test registers under the control's CLSID in a Wine prefix of its
// own. It records every call the module makes on it, in order, one line each, to the
// file named by QUILLO_STAND_IN_LOG, and the bytes of each loaded stream to
// "<that file>.stream<n>". QUILLO_STAND_IN_MODE chooses how it behaves:
//   document      the document arrives after a posted message; Load succeeds (default)
//   no-document   get_Document never gives a document
//   load-fails    Load reads the stream and fails
//   no-browser    the control has no IWebBrowser2
// The first control of a process also calls every method of the container's site and
// records the results, and each control that is still shown a moment after loading
// checks its host window, resizes it and marks that in "<log>.probed<n>".
#include <windows.h>
#include <exdisp.h>
#include <ocidl.h>
#include <ole2.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Set in DllMain and used to register the window class and create both windows of each control.
HMODULE g_module;
// Raised once by each Control constructor, so instances are numbered from 1 in order of creation;
// only instance 1 walks the container's site.
LONG g_instances;
// Private message posted by Navigate to the control's message window; it marks the document as
// ready.
const UINT kDocumentArrives = WM_APP + 1;
// Timer id for the single delayed look at the host window, set on the control's in-place window.
const UINT_PTR kProbeTimer = 1;

// ------------------------------------------------------------------------------ record

char g_log_name[MAX_PATH];
// Holds the behaviour name; a name that does not fit or is unknown matches none of the mode_is
// checks, so it acts as "document".
char g_mode[32];

void read_settings() {
  // Without the log variable the name stays empty, and write_file then ignores every record and
  // stream file.
  if (!GetEnvironmentVariableA("QUILLO_STAND_IN_LOG", g_log_name, sizeof(g_log_name))) g_log_name[0] = 0;
  if (!GetEnvironmentVariableA("QUILLO_STAND_IN_MODE", g_mode, sizeof(g_mode))) lstrcpyA(g_mode, "document");
}

bool mode_is(const char* mode) { return lstrcmpA(g_mode, mode) == 0; }

// Appending opens or creates the file and writes at its end; otherwise the file is created or
// truncated. A call with size 0 and no append leaves an empty file, which is how the stream and
// probe files are started.
void write_file(const char* name, const void* data, DWORD size, bool append) {
  if (!name[0]) return;
  HANDLE f = CreateFileA(name, append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(f, data, size, &written, nullptr);
  CloseHandle(f);
}

// Each line is written with a file open, append and close of its own, so nothing stays buffered
// inside the process.
void record(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof(line) - 2, format, args);
  va_end(args);
  // vsnprintf returns the length the text would have had, so a longer line is cut to the buffer
  // before the newline is added.
  if (n < 0 || n > static_cast<int>(sizeof(line)) - 2) n = sizeof(line) - 2;
  line[n++] = '\n';
  write_file(g_log_name, line, static_cast<DWORD>(n), true);
}

// Writes into the caller's buffer, so one record that shows two rectangles needs two buffers; a
// null rectangle prints as "none".
const char* rect_text(const RECT* r, char* buffer) {
  if (!r) return "none";
  sprintf(buffer, "%ld,%ld,%ld,%ld", r->left, r->top, r->right, r->bottom);
  return buffer;
}

// ------------------------------------------------------------------------ the container

// Calls every method of the container's site through the interface it belongs to and
// records the result codes, the out values and the object identities.
void record_site_table(IOleClientSite* client) {
  // The interfaces asked of the site, each looked up by its IID.
  struct Named {
    const char* name;
    const IID* iid;
  } const interfaces[] = {
      {"IUnknown", &IID_IUnknown},         {"IOleClientSite", &IID_IOleClientSite},
      {"IOleInPlaceSite", &IID_IOleInPlaceSite}, {"IOleInPlaceFrame", &IID_IOleInPlaceFrame},
      {"IDispatch", &IID_IDispatch},       {"IOleWindow", &IID_IOleWindow},
      {"IOleInPlaceUIWindow", &IID_IOleInPlaceUIWindow}, {"IOleContainer", &IID_IOleContainer},
      {"IOleObject", &IID_IOleObject},
  };
  for (const Named& i : interfaces) {
    // Starts at 1, so a QueryInterface that leaves the out pointer alone shows as "unchanged",
    // apart from null ("none").
    void* p = reinterpret_cast<void*>(1);
    HRESULT hr = client->QueryInterface(*i.iid, &p);
    const char* identity = "none";
    if (p == reinterpret_cast<void*>(1)) {
      identity = "unchanged";
    } else if (p) {
      IUnknown* unknown = static_cast<IUnknown*>(p);
      IUnknown* root = nullptr;
      unknown->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&root));
      // The object's IUnknown is compared with the site pointer it was reached from: a different
      // root is "foreign", the very same pointer "self", and any other pointer of the same object
      // "facet".
      identity = root != static_cast<IUnknown*>(client) ? "foreign" : p == client ? "self" : "facet";
      if (root) root->Release();
      unknown->Release();
    }
    record("site QI %s hr=%08lX result=%s", i.name, hr, identity);
  }
  // Records what the site returns when the out pointer itself is null.
  record("site QI null-result hr=%08lX", client->QueryInterface(IID_IUnknown, nullptr));
  ULONG added = client->AddRef();
  // The pair leaves the site's count as it was; both returned counts go to the log.
  ULONG released = client->Release();
  record("site AddRef=%lu Release=%lu", added, released);

  record("site IOleClientSite.SaveObject %08lX", client->SaveObject());
  IMoniker* moniker = nullptr;
  // The moniker and container out values are not checked; only the result codes are recorded.
  record("site IOleClientSite.GetMoniker %08lX",
         client->GetMoniker(OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_CONTAINER, &moniker));
  IOleContainer* container = nullptr;
  record("site IOleClientSite.GetContainer %08lX", client->GetContainer(&container));
  record("site IOleClientSite.ShowObject %08lX", client->ShowObject());
  record("site IOleClientSite.OnShowWindow %08lX", client->OnShowWindow(TRUE));
  record("site IOleClientSite.RequestNewObjectLayout %08lX", client->RequestNewObjectLayout());

  IOleInPlaceSite* site = nullptr;
  IOleInPlaceFrame* frame = nullptr;
  IDispatch* dispatch = nullptr;
  client->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site));
  client->QueryInterface(IID_IOleInPlaceFrame, reinterpret_cast<void**>(&frame));
  client->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  // The rest needs all three interfaces; if any one is missing a single line says so, and
  // whichever were obtained are still released below.
  if (!site || !frame || !dispatch) {
    record("site interfaces missing");
  } else {
    HWND host = nullptr, frame_host = nullptr;
    HRESULT hr = site->GetWindow(&host);
    char class_name[64] = "";
    // The host's class name is logged instead of its handle, so the line is the same from run to
    // run.
    GetClassNameA(host, class_name, sizeof(class_name));
    record("site IOleInPlaceSite.GetWindow %08lX window=%s", hr, class_name);
    hr = frame->GetWindow(&frame_host);
    // same=1 when the frame gives the same window as the in-place site.
    record("site IOleInPlaceFrame.GetWindow %08lX same=%d", hr, frame_host == host);
    record("site IOleInPlaceSite.ContextSensitiveHelp %08lX", site->ContextSensitiveHelp(TRUE));
    record("site IOleInPlaceFrame.ContextSensitiveHelp %08lX", frame->ContextSensitiveHelp(TRUE));
    record("site IOleInPlaceSite.CanInPlaceActivate %08lX", site->CanInPlaceActivate());
    record("site IOleInPlaceSite.OnInPlaceActivate %08lX", site->OnInPlaceActivate());
    record("site IOleInPlaceSite.OnUIActivate %08lX", site->OnUIActivate());

    IOleInPlaceFrame* context_frame = nullptr;
    // Preset to 1, so a site that leaves it untouched is still reported as "some"; only an
    // explicit null gives "none".
    IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
    // Position and clip start at -1 so values the site does not write show up in the log; client=1
    // only when both equal the host's client rectangle.
    RECT position = {-1, -1, -1, -1}, clip = {-1, -1, -1, -1}, client_rect;
    OLEINPLACEFRAMEINFO info;
    // Filled with a byte pattern so fields the site leaves unset keep that pattern in the record.
    memset(&info, 0xCC, sizeof(info));
    hr = site->GetWindowContext(&context_frame, &document, &position, &clip, &info);
    GetClientRect(host, &client_rect);
    char a[64], b[64];
    record("site IOleInPlaceSite.GetWindowContext %08lX frame=%s document=%s position=%s clip=%s "
           "client=%d cb=%u mdi=%d frame_window=%s accelerators=%s,%u",
           hr, context_frame == frame ? "frame" : "other", document ? "some" : "none", rect_text(&position, a),
           rect_text(&clip, b), EqualRect(&position, &client_rect) && EqualRect(&clip, &client_rect),
           info.cb, info.fMDIApp, info.hwndFrame == host ? "host" : "other", info.haccel ? "some" : "none",
           info.cAccelEntries);
    // GetWindowContext hands out a frame reference; releasing it here logs the count that remains.
    if (context_frame) record("site frame reference added: Release=%lu", context_frame->Release());
    SIZE extent = {1, 1};
    record("site IOleInPlaceSite.Scroll %08lX", site->Scroll(extent));
    record("site IOleInPlaceSite.OnUIDeactivate %08lX", site->OnUIDeactivate(FALSE));
    record("site IOleInPlaceSite.OnInPlaceDeactivate %08lX", site->OnInPlaceDeactivate());
    record("site IOleInPlaceSite.DiscardUndoState %08lX", site->DiscardUndoState());
    record("site IOleInPlaceSite.DeactivateAndUndo %08lX", site->DeactivateAndUndo());
    // Reused as the output of GetBorder below.
    RECT r = {0, 0, 10, 10};
    record("site IOleInPlaceSite.OnPosRectChange %08lX", site->OnPosRectChange(&r));

    BORDERWIDTHS widths = {0, 0, 0, 0};
    record("site IOleInPlaceFrame.GetBorder %08lX", frame->GetBorder(&r));
    record("site IOleInPlaceFrame.RequestBorderSpace %08lX", frame->RequestBorderSpace(&widths));
    record("site IOleInPlaceFrame.SetBorderSpace %08lX", frame->SetBorderSpace(&widths));
    record("site IOleInPlaceFrame.SetActiveObject %08lX", frame->SetActiveObject(nullptr, nullptr));
    OLEMENUGROUPWIDTHS menu_widths;
    memset(&menu_widths, 0, sizeof(menu_widths));
    record("site IOleInPlaceFrame.InsertMenus %08lX", frame->InsertMenus(nullptr, &menu_widths));
    record("site IOleInPlaceFrame.SetMenu %08lX", frame->SetMenu(nullptr, nullptr, nullptr));
    record("site IOleInPlaceFrame.RemoveMenus %08lX", frame->RemoveMenus(nullptr));
    record("site IOleInPlaceFrame.SetStatusText %08lX", frame->SetStatusText(const_cast<LPOLESTR>(L"status")));
    record("site IOleInPlaceFrame.EnableModeless %08lX", frame->EnableModeless(TRUE));
    MSG message;
    memset(&message, 0, sizeof(message));
    record("site IOleInPlaceFrame.TranslateAccelerator %08lX", frame->TranslateAccelerator(&message, 0));

    // Starts at 7 so the log can show whether the call wrote it.
    UINT count = 7;
    record("site IDispatch.GetTypeInfoCount %08lX", dispatch->GetTypeInfoCount(&count));
    ITypeInfo* type_info = nullptr;
    record("site IDispatch.GetTypeInfo %08lX", dispatch->GetTypeInfo(0, 0, &type_info));
    LPOLESTR names[1] = {const_cast<LPOLESTR>(L"Anything")};
    // Starts at 12345 so an untouched id is visible in the record.
    DISPID ids[1] = {12345};
    hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, ids);
    record("site IDispatch.GetIDsOfNames %08lX id=%ld", hr, static_cast<long>(ids[0]));
    DISPPARAMS parameters = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    record("site IDispatch.Invoke %08lX",
           dispatch->Invoke(-5512 /* the download-control ambient property */, IID_NULL, 0, DISPATCH_PROPERTYGET, &parameters, &result,
                            nullptr, nullptr));
  }
  if (site) site->Release();
  if (frame) frame->Release();
  if (dispatch) dispatch->Release();
}

// ------------------------------------------------------------------------- the control

#define NOT_IMPLEMENTED(name, parameters) \
  STDMETHODIMP name parameters override { return E_NOTIMPL; }

// One object serves as the control, its in-place object, its persistence and its browser
// interface; QueryInterface hands out the matching base pointer, and one reference count covers
// all of them.
class Control final : public IOleObject, public IOleInPlaceObject, public IPersistStreamInit, public IWebBrowser2 {
 public:
  // The first reference belongs to whoever called new; CreateInstance gives it up after its
  // QueryInterface.
  Control() : instance_(static_cast<int>(InterlockedIncrement(&g_instances))) {
    WNDCLASSA window_class;
    ZeroMemory(&window_class, sizeof(window_class));
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = g_module;
    window_class.lpszClassName = "QuilloStandInControl";
    RegisterClassA(&window_class);
    // Posted messages of the control (the arrival of the document) go to a window of
    // its own that is there from the start.
    messages_ = CreateWindowExA(0, "QuilloStandInControl", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module, nullptr);
    // The window procedure reads this pointer back to find the control for posted messages.
    SetWindowLongPtrA(messages_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    // IUnknown and IOleObject return the same pointer, so IUnknown identity stays fixed across
    // queries; IOleWindow goes to the in-place object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleObject)) *result = static_cast<IOleObject*>(this);
    else if (IsEqualIID(iid, IID_IOleInPlaceObject) || IsEqualIID(iid, IID_IOleWindow))
      *result = static_cast<IOleInPlaceObject*>(this);
    else if (IsEqualIID(iid, IID_IPersistStreamInit)) *result = static_cast<IPersistStreamInit*>(this);
    else if (!mode_is("no-browser") && (IsEqualIID(iid, IID_IWebBrowser2) || IsEqualIID(iid, IID_IWebBrowserApp) ||
                                        IsEqualIID(iid, IID_IWebBrowser) || IsEqualIID(iid, IID_IDispatch)))
      *result = static_cast<IWebBrowser2*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --references_;
    if (n == 0) {
      // On the last release the control destroys both of its windows and drops the site it held
      // before deleting itself.
      record("%d destroyed", instance_);
      if (window_) DestroyWindow(window_);
      if (messages_) DestroyWindow(messages_);
      if (site_) site_->Release();
      delete this;
    }
    return n;
  }

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* site) override {
    if (site) {
      // Only the first instance of the process walks the site, before any reference is taken.
      if (instance_ == 1) record_site_table(site);
      // The new site is AddRef'd before the old one is released, so passing the same site again
      // cannot free it in between.
      ULONG count = site->AddRef();
      record("%d SetClientSite site (references now %lu)", instance_, count);
      if (site_) site_->Release();
      site_ = site;
    } else {
      // With no site stored the recorded count is 0.
      ULONG count = site_ ? site_->Release() : 0;
      record("%d SetClientSite none (references left %lu)", instance_, count);
      site_ = nullptr;
    }
    return S_OK;
  }
  NOT_IMPLEMENTED(GetClientSite, (IOleClientSite**))
  NOT_IMPLEMENTED(SetHostNames, (LPCOLESTR, LPCOLESTR))
  STDMETHODIMP Close(DWORD option) override {
    // The tick count lets a test compare when Close came against the tick recorded by Navigate.
    record("%d Close %lu tick=%lu", instance_, option, GetTickCount());
    return S_OK;
  }
  NOT_IMPLEMENTED(SetMoniker, (DWORD, IMoniker*))
  NOT_IMPLEMENTED(GetMoniker, (DWORD, DWORD, IMoniker**))
  NOT_IMPLEMENTED(InitFromData, (IDataObject*, BOOL, DWORD))
  NOT_IMPLEMENTED(GetClipboardData, (DWORD, IDataObject**))
  STDMETHODIMP DoVerb(LONG verb, LPMSG message, IOleClientSite* active_site, LONG index, HWND parent,
                      LPCRECT position) override {
    // The host is the window of the stored site's in-place interface; without a stored site, or
    // without that interface, it stays null and no window is created.
    HWND host = nullptr;
    IOleInPlaceSite* site = nullptr;
    if (site_ && SUCCEEDED(site_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site)))) {
      site->GetWindow(&host);
    }
    char r[64];
    record("%d DoVerb %ld message=%s site=%s index=%ld parent=%s position=%s", instance_, verb,
           message ? "some" : "none", active_site == site_ ? "client" : "other", index,
           parent && parent == host ? "host" : "other", rect_text(position, r));
    // Only in-place activation creates the child window, and only once per control; later verbs
    // only log.
    if (verb == OLEIVERB_INPLACEACTIVATE && site && !window_) {
      RECT place = {0, 0, 0, 0};
      // A null position gives a zero-size window at 0,0 until SetObjectRects moves it.
      if (position) place = *position;
      window_ = CreateWindowExA(0, "QuilloStandInControl", "", WS_CHILD | WS_VISIBLE, place.left, place.top,
                                place.right - place.left, place.bottom - place.top, host, nullptr, g_module,
                                nullptr);
      SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      host_ = host;
    }
    if (site) site->Release();
    return S_OK;
  }
  NOT_IMPLEMENTED(EnumVerbs, (IEnumOLEVERB**))
  NOT_IMPLEMENTED(Update, ())
  NOT_IMPLEMENTED(IsUpToDate, ())
  NOT_IMPLEMENTED(GetUserClassID, (CLSID*))
  NOT_IMPLEMENTED(GetUserType, (DWORD, LPOLESTR*))
  NOT_IMPLEMENTED(SetExtent, (DWORD, SIZEL*))
  NOT_IMPLEMENTED(GetExtent, (DWORD, SIZEL*))
  NOT_IMPLEMENTED(Advise, (IAdviseSink*, DWORD*))
  NOT_IMPLEMENTED(Unadvise, (DWORD))
  NOT_IMPLEMENTED(EnumAdvise, (IEnumSTATDATA**))
  NOT_IMPLEMENTED(GetMiscStatus, (DWORD, DWORD*))
  NOT_IMPLEMENTED(SetColorScheme, (LOGPALETTE*))

  // IOleWindow and IOleInPlaceObject
  STDMETHODIMP GetWindow(HWND* window) override {
    if (!window) return E_POINTER;
    *window = window_;
    // Before in-place activation there is no window and the call fails.
    return window_ ? S_OK : E_FAIL;
  }
  NOT_IMPLEMENTED(ContextSensitiveHelp, (BOOL))
  STDMETHODIMP InPlaceDeactivate() override {
    record("%d InPlaceDeactivate", instance_);
    return S_OK;
  }
  STDMETHODIMP UIDeactivate() override {
    record("%d UIDeactivate", instance_);
    return S_OK;
  }
  STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT clip) override {
    char a[64], b[64];
    record("%d SetObjectRects position=%s clip=%s", instance_, rect_text(position, a), rect_text(clip, b));
    // Only the position moves the window; the clip rectangle is only logged.
    if (window_ && position)
      MoveWindow(window_, position->left, position->top, position->right - position->left,
                 position->bottom - position->top, TRUE);
    return S_OK;
  }
  NOT_IMPLEMENTED(ReactivateAndUndo, ())

  // IPersistStreamInit
  NOT_IMPLEMENTED(GetClassID, (CLSID*))
  NOT_IMPLEMENTED(IsDirty, ())
  NOT_IMPLEMENTED(Load, (LPSTREAM))
  NOT_IMPLEMENTED(Save, (LPSTREAM, BOOL))
  NOT_IMPLEMENTED(GetSizeMax, (ULARGE_INTEGER*))
  STDMETHODIMP InitNew() override {
    record("%d InitNew", instance_);
    return S_OK;
  }

  // IDispatch
  NOT_IMPLEMENTED(GetTypeInfoCount, (UINT*))
  NOT_IMPLEMENTED(GetTypeInfo, (UINT, LCID, ITypeInfo**))
  NOT_IMPLEMENTED(GetIDsOfNames, (REFIID, LPOLESTR*, UINT, LCID, DISPID*))
  NOT_IMPLEMENTED(Invoke, (DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*))

  // IWebBrowser
  NOT_IMPLEMENTED(GoBack, ())
  NOT_IMPLEMENTED(GoForward, ())
  NOT_IMPLEMENTED(GoHome, ())
  NOT_IMPLEMENTED(GoSearch, ())
  STDMETHODIMP Navigate(BSTR url, VARIANT* flags, VARIANT* frame, VARIANT* post_data, VARIANT* headers) override {
    // The URL is converted to UTF-8 into a fixed 256-byte buffer; a null URL logs as empty.
    char text[256] = "";
    if (url) WideCharToMultiByte(CP_UTF8, 0, url, -1, text, sizeof(text), nullptr, nullptr);
    record("%d Navigate %s flags=%s frame=%s post_data=%s headers=%s tick=%lu", instance_, text, none(flags),
           none(frame), none(post_data), none(headers), GetTickCount());
    // The document becomes ready only once this message is dispatched, so get_Document calls made
    // before the caller pumps messages get no document.
    PostMessageA(messages_, kDocumentArrives, 0, 0);
    return S_OK;
  }
  NOT_IMPLEMENTED(Refresh, ())
  NOT_IMPLEMENTED(Refresh2, (VARIANT*))
  NOT_IMPLEMENTED(Stop, ())
  NOT_IMPLEMENTED(get_Application, (IDispatch**))
  NOT_IMPLEMENTED(get_Parent, (IDispatch**))
  NOT_IMPLEMENTED(get_Container, (IDispatch**))
  STDMETHODIMP get_Document(IDispatch** document) override;
  NOT_IMPLEMENTED(get_TopLevelContainer, (VARIANT_BOOL*))
  NOT_IMPLEMENTED(get_Type, (BSTR*))
  NOT_IMPLEMENTED(get_Left, (LONG*))
  NOT_IMPLEMENTED(put_Left, (LONG))
  NOT_IMPLEMENTED(get_Top, (LONG*))
  NOT_IMPLEMENTED(put_Top, (LONG))
  NOT_IMPLEMENTED(get_Width, (LONG*))
  NOT_IMPLEMENTED(put_Width, (LONG))
  NOT_IMPLEMENTED(get_Height, (LONG*))
  NOT_IMPLEMENTED(put_Height, (LONG))
  NOT_IMPLEMENTED(get_LocationName, (BSTR*))
  NOT_IMPLEMENTED(get_LocationURL, (BSTR*))
  NOT_IMPLEMENTED(get_Busy, (VARIANT_BOOL*))

  // IWebBrowserApp
  NOT_IMPLEMENTED(Quit, ())
  NOT_IMPLEMENTED(ClientToWindow, (int*, int*))
  NOT_IMPLEMENTED(PutProperty, (BSTR, VARIANT))
  NOT_IMPLEMENTED(GetProperty, (BSTR, VARIANT*))
  NOT_IMPLEMENTED(get_Name, (BSTR*))
  NOT_IMPLEMENTED(get_HWND, (SHANDLE_PTR*))
  NOT_IMPLEMENTED(get_FullName, (BSTR*))
  NOT_IMPLEMENTED(get_Path, (BSTR*))
  NOT_IMPLEMENTED(get_Visible, (VARIANT_BOOL*))
  NOT_IMPLEMENTED(put_Visible, (VARIANT_BOOL))
  NOT_IMPLEMENTED(get_StatusBar, (VARIANT_BOOL*))
  NOT_IMPLEMENTED(put_StatusBar, (VARIANT_BOOL))
  NOT_IMPLEMENTED(get_StatusText, (BSTR*))
  NOT_IMPLEMENTED(put_StatusText, (BSTR))
  NOT_IMPLEMENTED(get_ToolBar, (int*))
  NOT_IMPLEMENTED(put_ToolBar, (int))
  NOT_IMPLEMENTED(get_MenuBar, (VARIANT_BOOL*))
  NOT_IMPLEMENTED(put_MenuBar, (VARIANT_BOOL))
  NOT_IMPLEMENTED(get_FullScreen, (VARIANT_BOOL*))
  NOT_IMPLEMENTED(put_FullScreen, (VARIANT_BOOL))

  // IWebBrowser2
  NOT_IMPLEMENTED(Navigate2, (VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*))
  NOT_IMPLEMENTED(QueryStatusWB, (OLECMDID, OLECMDF*))
  NOT_IMPLEMENTED(ExecWB, (OLECMDID, OLECMDEXECOPT, VARIANT*, VARIANT*))
  NOT_IMPLEMENTED(ShowBrowserBar, (VARIANT*, VARIANT*, VARIANT*))
  NOT_IMPLEMENTED(get_ReadyState, (READYSTATE*))
  NOT_IMPLEMENTED(get_Offline, (VARIANT_BOOL*))
  STDMETHODIMP put_Offline(VARIANT_BOOL offline) override {
    record("%d put_Offline %d", instance_, static_cast<int>(offline));
    return S_OK;
  }
  NOT_IMPLEMENTED(get_Silent, (VARIANT_BOOL*))
  NOT_IMPLEMENTED(put_Silent, (VARIANT_BOOL))
  NOT_IMPLEMENTED(get_RegisterAsBrowser, (VARIANT_BOOL*))
  NOT_IMPLEMENTED(put_RegisterAsBrowser, (VARIANT_BOOL))
  NOT_IMPLEMENTED(get_RegisterAsDropTarget, (VARIANT_BOOL*))
  NOT_IMPLEMENTED(put_RegisterAsDropTarget, (VARIANT_BOOL))
  NOT_IMPLEMENTED(get_TheaterMode, (VARIANT_BOOL*))
  NOT_IMPLEMENTED(put_TheaterMode, (VARIANT_BOOL))
  NOT_IMPLEMENTED(get_AddressBar, (VARIANT_BOOL*))
  NOT_IMPLEMENTED(put_AddressBar, (VARIANT_BOOL))
  NOT_IMPLEMENTED(get_Resizable, (VARIANT_BOOL*))
  NOT_IMPLEMENTED(put_Resizable, (VARIANT_BOOL))

 private:
  ~Control() = default;

  // Sorts an optional VARIANT into "null", "empty" or "some".
  static const char* none(const VARIANT* v) {
    if (!v) return "null";
    return V_VT(v) == VT_EMPTY ? "empty" : "some";
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages that arrive before SetWindowLongPtrA runs find no control and go to DefWindowProcA.
    Control* self = reinterpret_cast<Control*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self && message == kDocumentArrives) {
      self->document_ready_ = true;
      return 0;
    }
    if (self && message == WM_TIMER && wparam == kProbeTimer) {
      // The timer is killed first, so each control probes its host only once.
      KillTimer(window, kProbeTimer);
      self->probe_host();
      return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
  }

 public:
  // After a document was loaded: look at the host window once the dialog runs.
  void start_probe() {
    // 200 ms after a successful Load; with no in-place window there is no probe and no marker
    // file.
    if (window_) SetTimer(window_, kProbeTimer, 200, nullptr);
  }

 private:
  // Records the host window as the dialog shows it, then makes it smaller; the module
  // passes the new size on to SetObjectRects.
  void probe_host() {
    // host_ is the host given to DoVerb and is only set once the in-place window exists.
    HWND parent = GetParent(host_);
    char class_name[64] = "";
    GetClassNameA(host_, class_name, sizeof(class_name));
    RECT host_rect;
    GetWindowRect(host_, &host_rect);
    // The host's screen rectangle is mapped into its parent's client coordinates so it can be
    // compared with its siblings.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&host_rect), 2);
    // The pane is the sibling that the host covers: one pixel wider on each side.
    int pane_id = 0, pane_visible = -1;
    for (HWND w = ::GetWindow(parent, GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT)) {
      RECT r;
      GetWindowRect(w, &r);
      MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
      // The pane matches when it is one pixel wider than the host on the left and on the right and
      // has the same top and bottom; with no match pane stays 0 and pane_visible -1.
      if (w != host_ && r.left == host_rect.left - 1 && r.right == host_rect.right + 1 && r.top == host_rect.top &&
          r.bottom == host_rect.bottom) {
        pane_id = GetDlgCtrlID(w);
        pane_visible = (GetWindowLongPtrA(w, GWL_STYLE) & WS_VISIBLE) ? 1 : 0;
      }
    }
    HINSTANCE module_instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(host_, GWLP_HINSTANCE));
    HCURSOR cursor = reinterpret_cast<HCURSOR>(GetClassLongPtrA(host_, GCLP_HCURSOR));
    LONG_PTR brush = GetClassLongPtrA(host_, GCLP_HBRBACKGROUND);
    // The window style is logged without WS_CLIPSIBLINGS, and instance= says whether the host
    // belongs to the process's own executable.
    record("%d host class=%s class_style=%#lx cursor=%s brush=%ld icon=%d menu=%d style=%#lx id=%ld text_length=%d "
           "instance=%s pane=%d pane_visible=%d",
           instance_, class_name, static_cast<unsigned long>(GetClassLongPtrA(host_, GCL_STYLE)),
           cursor == LoadCursorA(nullptr, IDC_ARROW) ? "arrow" : "other", static_cast<long>(brush),
           GetClassLongPtrA(host_, GCLP_HICON) != 0, GetMenu(host_) != nullptr,
           static_cast<unsigned long>(GetWindowLongPtrA(host_, GWL_STYLE)) & ~WS_CLIPSIBLINGS,
           static_cast<long>(GetWindowLongPtrA(host_, GWLP_ID)), GetWindowTextLengthA(host_),
           module_instance == GetModuleHandleA(nullptr) ? "module" : "other",
           pane_id, pane_visible);
    int width = host_rect.right - host_rect.left, height = host_rect.bottom - host_rect.top;
    // A host of 400 by 300 is shrunk to 390 by 280; SWP_NOMOVE keeps its position.
    record("%d host size %d,%d: resized to %d,%d", instance_, width, height, width - 10, height - 20);
    SetWindowPos(host_, nullptr, 0, 0, width - 10, height - 20, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    char name[MAX_PATH + 32];
    sprintf(name, "%s.probed%d", g_log_name, instance_);
    // The empty marker file is written last, after the resize, so its presence shows the whole
    // probe has run.
    write_file(name, "", 0, false);
  }

  int instance_;
  // Starts at 1 for the reference of whoever created the control.
  ULONG references_ = 1;
  IOleClientSite* site_ = nullptr;
  HWND window_ = nullptr;
  HWND messages_ = nullptr;
  HWND host_ = nullptr;
  // Set by the posted message from Navigate; get_Document gives no document until it is true.
  bool document_ready_ = false;
  // Counts get_Document calls that gave no document, so the record can say whether any came before
  // the first document.
  int empty_answers_ = 0;

};

// ------------------------------------------------------------------------ the document

class Document final : public IPersistStreamInit, public IDispatch {
 public:
  // The document holds a reference on its control, so the control lives at least as long as the
  // document and its probe timer can still reach it.
  Document(Control* control, int instance) : control_(control), instance_(instance) { control_->AddRef(); }
  ~Document() { control_->Release(); }

  STDMETHODIMP QueryInterface(REFIID iid, void** result) override {
    if (!result) return E_POINTER;
    // IUnknown and IDispatch share one pointer, keeping the document's identity stable.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) *result = static_cast<IDispatch*>(this);
    else if (IsEqualIID(iid, IID_IPersistStreamInit)) *result = static_cast<IPersistStreamInit*>(this);
    else {
      *result = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --references_;
    if (!n) delete this;
    return n;
  }

  STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
  // S_FALSE means the document has no unsaved changes.
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(LPSTREAM stream) override {
    char name[MAX_PATH + 32];
    sprintf(name, "%s.stream%d", g_log_name, instance_);
    // The stream file of this instance is created empty first, then each chunk is appended to it.
    write_file(name, "", 0, false);
    DWORD total = 0;
    char buffer[4096];
    for (;;) {
      ULONG got = 0;
      // Reads 4096-byte chunks until a call fails or returns no bytes, so a short read does not
      // stop the loop early.
      HRESULT hr = stream->Read(buffer, sizeof(buffer), &got);
      if (FAILED(hr) || got == 0) break;
      write_file(name, buffer, got, true);
      total += got;
    }
    record("%d document Load bytes=%lu", instance_, total);
    // In "load-fails" mode the stream is still read and recorded in full before the failure is
    // returned, and no probe is started.
    if (mode_is("load-fails")) return E_FAIL;
    control_->start_probe();
    return S_OK;
  }
  STDMETHODIMP Save(LPSTREAM, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP InitNew() override {
    record("%d document InitNew", instance_);
    return S_OK;
  }

  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 private:
  Control* control_;
  int instance_;
  ULONG references_ = 1;
};

STDMETHODIMP Control::get_Document(IDispatch** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  // With no document the call still succeeds, and the out pointer stays null; in "no-document"
  // mode this holds for every call.
  if (!document_ready_ || mode_is("no-document")) {
    empty_answers_++;
    return S_OK;
  }
  record("%d get_Document after %s", instance_, empty_answers_ ? "empty answers" : "no empty answer");
  *document = static_cast<IDispatch*>(new Document(this, instance_));
  return S_OK;
}




// A single global factory whose counts are constants; it is never deleted.
class Factory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** result) override {
    if (!result) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *result = this;
      return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The settings are read again for every control, and before it is created, so its log lines
    // and mode follow the environment at that moment.
    read_settings();
    Control* control = new Control;
    // g_instances has just been raised by the constructor, so it gives the number of the new
    // control.
    record("%d create iid=%s mode=%s", static_cast<int>(g_instances),
           IsEqualIID(iid, IID_IUnknown) ? "IUnknown" : "other", g_mode);
    HRESULT hr = control->QueryInterface(iid, result);
    // Drops the creation reference: on success the caller's reference from QueryInterface remains,
    // and on failure the count reaches zero and the control is destroyed.
    control->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

// The class id is not checked, so the factory is handed out for any CLSID that is asked for.
__declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID, REFIID iid, void** result) {
  return g_factory.QueryInterface(iid, result);
}

// S_FALSE keeps the DLL loaded for the rest of the process.
__declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

}  // extern "C"
