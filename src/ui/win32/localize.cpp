// Dialog texts and sizes taken from the message block, and the right-to-left layout.
#include <windows.h>

#include "ui/catalogue.h"
#include "ui/ui.h"
#include "ui/win32/module_ui.h"

namespace {

int parse_number(const char*& p) {
  int value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  return value;
}

void translate_window_text(HWND window, const char* dialog_name) {
  char text[1024];
  // Texts of up to 1023 characters are read; a window without text is left alone.
  if (GetWindowTextA(window, text, sizeof(text)) <= 0) return;
  // Translated in place within the dialog's section of the message block.
  translate(message_catalogue, text, text, sizeof(text), dialog_name, '$');
  SetWindowTextA(window, text);
}

}  // namespace

// Only the resources of the program's own executable are searched.
bool has_dialog_resource(const char* name) { return FindResourceA(GetModuleHandleA(nullptr), name, RT_DIALOG) != nullptr; }

void localize_dialog_message(HWND window, UINT message, const char* dialog_name) {
  if (message == WM_SETFONT) {
    // WM_SETFONT reaches a dialog before WM_INITDIALOG, so the right-to-left layout is in place
    // before the texts are translated.
    if (message_catalogue.right_to_left)
      SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  } else if (message == WM_INITDIALOG) {
    localize_dialog(window, dialog_name);
  }
}

void localize_dialog(HWND window, const char* dialog_name) {
  if (!message_catalogue.block) return;  // nothing can change

  char scale[1024];
  // The entry for an empty text holds the dialog's scale as "width*height" in percent; for example
  // "120*110" widens by 20 and heightens by 10 percent.
  translate(message_catalogue, "", scale, sizeof(scale), dialog_name, '$');
  int width_percent = 100, height_percent = 100;
  for (const char* p = scale; *p; p++) {
    // Without a '*' both factors stay at 100 and nothing is resized.
    if (*p != '*') continue;
    const char* q = scale;
    width_percent = parse_number(q);
    q = p + 1;
    height_percent = parse_number(q);
    break;
  }
  bool scaled = width_percent != 100 || height_percent != 100;

  RECT window_rect, client_rect;
  GetWindowRect(window, &window_rect);
  GetClientRect(window, &client_rect);
  int client_width = client_rect.right - client_rect.left;
  int client_height = client_rect.bottom - client_rect.top;
  int frame_width = window_rect.right - window_rect.left + 1 - client_width;
  int frame_height = window_rect.bottom - window_rect.top + 1 - client_height;
  // Only the client area is scaled: a 300 by 200 client at 120 and 110 percent becomes 360 by 220,
  // plus the unchanged frame.
  if (scaled)
    SetWindowPos(window, nullptr, 0, 0, client_width * width_percent / 100 + frame_width,
                 client_height * height_percent / 100 + frame_height, SWP_NOMOVE | SWP_NOZORDER);

  translate_window_text(window, dialog_name);
  // Taking off the bottom frame leaves roughly the distance from the window's top to the client
  // area, which child positions are measured from.
  frame_height -= GetSystemMetrics(SM_CYDLGFRAME);

  HWND first = GetWindow(window, GW_CHILD);
  HWND child = first;
  // At most 512 children are visited, and the walk stops if it comes back round to the first.
  for (int i = 0; child && i < 512; i++) {
    translate_window_text(child, dialog_name);
    if (scaled) {
      RECT r;
      GetWindowRect(child, &r);
      // The window rectangle was read before the resize, which did not move the dialog, so it
      // still gives the origin; half the horizontal frame is taken as the left border.
      int x = (r.left - window_rect.left - frame_width / 2) * width_percent / 100;
      int y = (r.top - window_rect.top - frame_height) * height_percent / 100;
      int w = (r.right - r.left + 1) * width_percent / 100;
      int h = (r.bottom - r.top + 1) * height_percent / 100;
      SetWindowPos(child, nullptr, x, y, w, h, SWP_NOZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}
