// Commands with a raw body (a program picture of 3.7 MB, thirty a second)
// go from the app's pages to the core as a message of the web process to
// its view, bypassing the network process that a POST on the ipc scheme
// crosses: one copy out of the page's array, one over the process channel.
// The page's bridge script takes the function and removes it from the
// window; the core checks the invoke key and the page as for any call.
#include "framework/gtk/webext/extension.h"

#include <cstring>
#include <string>
#include <vector>

namespace vantora::webext {

namespace {

WebKitWebExtension* g_extension = nullptr;
std::vector<std::string>* g_app_prefixes = nullptr;

struct PendingCall {
  JSCValue* done;  // (status, content type, ArrayBuffer); status 0: no answer
};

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
  char* path = jsc_value_to_string(arg(0));
  char* headers = jsc_value_to_string(arg(1));
  GVariant* body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, size ? data : "", size, 1);
  GVariant* params = g_variant_new("(ss@ay)", path, headers, body);
  g_free(path);
  g_free(headers);
  WebKitUserMessage* message = webkit_user_message_new(BYTE_CALL_MESSAGE, params);
  auto* call = new PendingCall{JSC_VALUE(g_object_ref(arg(3)))};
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
  g_app_prefixes = new std::vector<std::string>(std::move(app_prefixes));
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}

}  // namespace vantora::webext
