// Commands with a raw body (a program picture of 3.7 MB, thirty a second)
// go from the app's pages to the core as a message of the web process to
// its view, bypassing the network process that a POST on the ipc scheme
// crosses. A large body is copied into a slot of a memory area the page
// shares with its view, and the message names the slot: a fresh copy of
// several megabytes each picture in both processes (new pages the kernel
// must clear and then take back) costs more than the copying itself. The
// page's bridge script takes the function and removes it from the window;
// the core checks the invoke key and the page as for any call.
#include "framework/gtk/webext/extension.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vantora::webext {

namespace {

WebKitWebExtension* g_extension = nullptr;
std::vector<std::string>* g_app_prefixes = nullptr;

// One page's shared area: slots of one size, each taken by one call until
// its answer has come.
struct Area {
  uint8_t* base = nullptr;
  size_t slot_size = 0;
  std::vector<bool> busy;
  bool accepted = false;  // the view has mapped it
  bool refused = false;   // the view would not: bodies go in the message
};
std::map<guint64, Area>* g_areas = nullptr;

struct PendingCall {
  JSCValue* done;  // (status, content type, ArrayBuffer); status 0: no answer
  guint64 page = 0;
  guint32 slot = 0;  // counted from 1; 0 for a body in the message
};

void on_area_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const guint64 page = GPOINTER_TO_SIZE(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  GVariant* v = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  gboolean accepted = FALSE;
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(b)"))) g_variant_get(v, "(b)", &accepted);
  if (auto it = g_areas->find(page); it != g_areas->end()) {
    it->second.accepted = accepted;
    it->second.refused = !accepted;
  }
  if (reply) g_object_unref(reply);
}

void forget_area(gpointer data, GObject*) {
  auto it = g_areas->find(GPOINTER_TO_SIZE(data));
  if (it == g_areas->end()) return;
  munmap(it->second.base, it->second.slot_size * it->second.busy.size());
  g_areas->erase(it);
}

// The page's area, made and offered to the view at its first large body;
// null while the view has not taken it, or for good once it refused.
Area* area_for(WebKitWebPage* page, size_t size) {
  const guint64 id = webkit_web_page_get_id(page);
  if (auto it = g_areas->find(id); it != g_areas->end()) return it->second.accepted ? &it->second : nullptr;
  const size_t slot = (size + BYTE_AREA_FROM - 1) / BYTE_AREA_FROM * BYTE_AREA_FROM;
  Area& area = (*g_areas)[id];
  area.refused = true;  // until the view says otherwise
  if (slot > BYTE_AREA_MAX_SLOT) return nullptr;
  const size_t total = slot * BYTE_AREA_SLOTS;
  int fd = memfd_create("vantora-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  void* base = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(total)) == 0 &&
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0) {
    base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (base == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  area.base = static_cast<uint8_t*>(base);
  area.slot_size = slot;
  area.busy.assign(BYTE_AREA_SLOTS, false);
  area.refused = false;
  g_object_weak_ref(G_OBJECT(page), forget_area, GSIZE_TO_POINTER(id));
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  WebKitUserMessage* offer = webkit_user_message_new_with_fd_list(
      BYTE_AREA_MESSAGE, g_variant_new("(tu)", static_cast<guint64>(slot), BYTE_AREA_SLOTS), fds);
  g_object_unref(fds);
  webkit_web_page_send_message_to_view(page, offer, nullptr, on_area_reply, GSIZE_TO_POINTER(id));
  return nullptr;
}

void answer(JSCValue* done, unsigned status, const char* mime, GVariant* body) {
  JSCContext* ctx = jsc_value_get_context(done);
  gsize size = 0;
  const void* data = body ? g_variant_get_fixed_array(body, &size, 1) : nullptr;
  // Copied into memory of the engine's own: it refuses buffers over memory
  // of ours in this process. Answers are small.
  JSCValue* array = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, size);
  if (size) {
    gsize length = 0;
    std::memcpy(jsc_value_typed_array_get_data(array, &length), data, size);
  }
  JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
  g_object_unref(array);
  JSCValue* st = jsc_value_new_number(ctx, status);
  JSCValue* type = jsc_value_new_string(ctx, mime ? mime : "");
  JSCValue* out = jsc_value_function_call(done, JSC_TYPE_VALUE, st, JSC_TYPE_VALUE, type, JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
  if (out) g_object_unref(out);
  g_object_unref(st);
  g_object_unref(type);
  g_object_unref(buffer);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  GVariant* v = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(usay)"))) {
    guint32 status = 0;
    const char* mime = nullptr;
    GVariant* body = nullptr;
    g_variant_get(v, "(u&s@ay)", &status, &mime, &body);
    answer(call->done, status, mime, body);
    g_variant_unref(body);
  } else {
    answer(call->done, 0, "", nullptr);
  }
  if (reply) g_object_unref(reply);
  if (call->slot) {
    if (auto it = g_areas->find(call->page); it != g_areas->end() && call->slot <= it->second.busy.size())
      it->second.busy[call->slot - 1] = false;
  }
  g_object_unref(call->done);
  delete call;
}

// (path, headers as JSON, bytes, done): false when the arguments are not
// that, and the page then sends by the ipc scheme.
gboolean send_bytes(GPtrArray* args, gpointer page_id) {
  if (args->len != 4) return FALSE;
  auto arg = [&](guint i) { return JSC_VALUE(g_ptr_array_index(args, i)); };
  if (!jsc_value_is_string(arg(0)) || !jsc_value_is_string(arg(1)) || !jsc_value_is_function(arg(3))) return FALSE;
  JSCValue* bytes = arg(2);
  gsize size = 0;
  const void* data = nullptr;
  if (jsc_value_is_typed_array(bytes)) {
    data = jsc_value_typed_array_get_data(bytes, &size);
    size = jsc_value_typed_array_get_size(bytes);
  } else if (jsc_value_is_array_buffer(bytes)) {
    data = jsc_value_array_buffer_get_data(bytes, &size);
  } else {
    return FALSE;
  }
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_UINT(page_id));
  if (!page) return FALSE;
  auto* call = new PendingCall{JSC_VALUE(g_object_ref(arg(3))), webkit_web_page_get_id(page), 0};
  if (Area* area = size >= BYTE_AREA_FROM ? area_for(page, size) : nullptr; area && size <= area->slot_size) {
    for (size_t i = 0; i < area->busy.size(); ++i) {
      if (area->busy[i]) continue;
      area->busy[i] = true;
      std::memcpy(area->base + i * area->slot_size, data, size);
      call->slot = static_cast<guint32>(i + 1);
      break;
    }
  }
  char* path = jsc_value_to_string(arg(0));
  char* headers = jsc_value_to_string(arg(1));
  const bool inline_body = call->slot == 0;
  GVariant* body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, inline_body && size ? data : "", inline_body ? size : 0, 1);
  GVariant* params = g_variant_new("(ss@ayut)", path, headers, body, call->slot, static_cast<guint64>(size));
  g_free(path);
  g_free(headers);
  WebKitUserMessage* message = webkit_user_message_new(BYTE_CALL_MESSAGE, params);
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);
  return TRUE;
}

bool is_app_page(const char* uri) {
  if (!uri || !g_app_prefixes) return false;
  const std::string u = uri;
  for (const auto& p : *g_app_prefixes)
    if (u.compare(0, p.size(), p) == 0) return true;
  return false;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!is_app_page(webkit_frame_get_uri(frame))) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* f = jsc_value_new_function_variadic(ctx, nullptr, G_CALLBACK(send_bytes),
                                                GUINT_TO_POINTER(static_cast<guint>(webkit_web_page_get_id(page))), nullptr,
                                                G_TYPE_BOOLEAN);
  jsc_context_set_value(ctx, BYTE_CALL_GLOBAL, f);
  g_object_unref(f);
  g_object_unref(ctx);
}

}  // namespace

void install_byte_calls(WebKitWebExtension* extension, std::vector<std::string> app_prefixes) {
  g_extension = extension;
  g_areas = new std::map<guint64, Area>();
  g_app_prefixes = new std::vector<std::string>(std::move(app_prefixes));
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}

}  // namespace vantora::webext
