// Loaded into every web process. The app's windows' side hands it
// (schemes, app page prefixes): the app's schemes for the second address
// form, and the addresses of the app's own pages, which get the raw-body
// channel; outside pages' processes get an empty list of schemes alone.
#include "framework/gtk/webext/extension.h"

namespace {

std::vector<std::string> strings_of(GVariant* list) {
  std::vector<std::string> out;
  gsize n = 0;
  const gchar** items = g_variant_get_strv(list, &n);
  for (gsize i = 0; i < n; ++i) out.emplace_back(items[i]);
  g_free(items);
  return out;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* data) {
  auto* v = const_cast<GVariant*>(data);
  std::vector<std::string> schemes, app_prefixes;
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
    schemes = strings_of(v);  // an outside page's process: no app page here
  } else if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(asas)"))) {
    GVariant* first = g_variant_get_child_value(v, 0);
    GVariant* second = g_variant_get_child_value(v, 1);
    schemes = strings_of(first);
    app_prefixes = strings_of(second);
    g_variant_unref(first);
    g_variant_unref(second);
  }
  vantora::webext::install_address_forms(extension, std::set<std::string>(schemes.begin(), schemes.end()));
  vantora::webext::install_byte_calls(extension, std::move(app_prefixes));
  vantora::webext::keep_threads_ordinary();
}
