/* tandor-xhelper: X11 actions the end-to-end journeys need and xdotool lacks.
     tandor-xhelper hold-shortcut   holds Ctrl+Shift+Space as another program would, until killed;
                                    prints "holding" once the grab is in place
     tandor-xhelper close WINDOW    asks a window to close (WM_DELETE_WINDOW), as a title bar's
   close button does */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

/* Passing 0 for only-if-exists lets the server create the atom; a failed reply gives
   XCB_ATOM_NONE. */
static xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, (uint16_t)strlen(name), name), NULL);
  xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
  free(reply);
  return result;
}

static int hold_shortcut(xcb_connection_t* connection, xcb_window_t root) {
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
  /* Takes the first keycode that produces keysym 0x20 and fails with status 1 when the keyboard
     has none. */
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0x20);
  if (codes == NULL || codes[0] == XCB_NO_SYMBOL) return 1;
  /* The checked grab makes a refusal, such as another client already holding the key, arrive as an
     error here instead of later. */
  xcb_void_cookie_t cookie =
      xcb_grab_key_checked(connection, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, codes[0],
                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  xcb_generic_error_t* error = xcb_request_check(connection, cookie);
  if (error != NULL) {
    fprintf(stderr, "xhelper: grab refused (%d)\n", error->error_code);
    return 1;
  }
  /* Printed only after the grab is confirmed, and flushed so a reader on a pipe sees it at once. */
  printf("holding\n");
  fflush(stdout);
  xcb_generic_event_t* event;
  while ((event = xcb_wait_for_event(connection)) != NULL) free(event);
  return 0;
}

static int close_window(xcb_connection_t* connection, xcb_window_t window) {
  xcb_client_message_event_t message;
  memset(&message, 0, sizeof message);
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom(connection, "WM_PROTOCOLS");
  /* WM_PROTOCOLS with WM_DELETE_WINDOW in the first data word is the close request a window
     manager sends; the window may still choose not to close. */
  message.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  /* An empty event mask delivers the message to the client that created the window. */
  xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, (const char*)&message);
  /* Flushed because the process exits right after and would otherwise drop the request. */
  xcb_flush(connection);
  return 0;
}

int main(int argc, char** argv) {
  xcb_connection_t* connection = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(connection)) {
    fprintf(stderr, "xhelper: no X display\n");
    return 1;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  if (argc == 2 && strcmp(argv[1], "hold-shortcut") == 0) return hold_shortcut(connection, root);
  /* Base 0 accepts the window id in decimal or with a 0x prefix. */
  if (argc == 3 && strcmp(argv[1], "close") == 0)
    return close_window(connection, (xcb_window_t)strtoul(argv[2], NULL, 0));
  fprintf(stderr, "usage: tandor-xhelper hold-shortcut | close WINDOW\n");
  return 2;
}
