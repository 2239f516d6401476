// The keychain on Linux: the Secret Service (gnome-keyring, KWallet's bridge,
// KeePassXC) through libsecret. One item per (service, account), found by
// those two attributes; the schema name is not matched so that entries
// written by other tools with the same attributes are found too.
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "platform/keychain.h"

namespace vantora::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.vantora.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GHashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct GListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

std::string take_message(GError* e) {
  std::unique_ptr<GError, GErrorFree> owned(e);
  return e && e->message ? std::string(e->message) : std::string("unknown error");
}

// The attribute table keeps pointers into the caller's strings, which
// outlive every call below.
std::unique_ptr<GHashTable, GHashTableUnref> attributes(const std::string& service, const std::string& account) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(t, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return std::unique_ptr<GHashTable, GHashTableUnref>(t);
}

KeychainResult<SecretService*> service_proxy() {
  GError* err = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (!s) return std::unexpected(KeychainError::no_storage_access(take_message(err)));
  return s;  // a reference the caller drops
}

// Every item that carries both attributes, unlocked and with its secret.
KeychainResult<std::unique_ptr<GList, GListFree>> find_items(SecretService* svc, const std::string& service,
                                                             const std::string& account) {
  auto attrs = attributes(service, account);
  GError* err = nullptr;
  GList* items = secret_service_search_sync(
      svc, schema(), attrs.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &err);
  if (err) return std::unexpected(KeychainError::platform_failure(take_message(err)));
  return std::unique_ptr<GList, GListFree>(items);
}

KeychainError ambiguity(GList* items) {
  std::string list;
  size_t n = 0;
  for (GList* l = items; l; l = l->next, ++n) {
    gchar* label = secret_item_get_label(SECRET_ITEM(l->data));
    if (!list.empty()) list += ", ";
    list += label ? label : "";
    g_free(label);
  }
  return KeychainError::ambiguous(n, list);
}

class SecretServiceKeychain final : public Keychain {
 public:
  KeychainReadiness readiness() override {
    auto svc = service_proxy();
    if (!svc) return KeychainReadiness::Unavailable;
    std::unique_ptr<SecretService, GObjectUnref> owned(*svc);
    GError* err = nullptr;
    // No collection behind the "default" alias: the first store creates
    // one, and the keyring asks for its password.
    SecretCollection* c =
        secret_collection_for_alias_sync(*svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
    if (err) {
      take_message(err);
      return KeychainReadiness::Unavailable;
    }
    if (!c) return KeychainReadiness::NeedsSetUp;
    g_object_unref(c);
    return KeychainReadiness::Ready;
  }

  KeychainResult<void> set(std::string_view service, std::string_view account, std::string_view secret) override {
    auto svc = service_proxy();
    if (!svc) return std::unexpected(svc.error());
    std::unique_ptr<SecretService, GObjectUnref> owned(*svc);
    std::string s(service), a(account);
    auto attrs = attributes(s, a);
    std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    std::string label = a + "@" + s;
    GError* err = nullptr;
    // Stores into the default collection, replacing the item with the same attributes.
    if (!secret_service_store_sync(*svc, schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                   nullptr, &err))
      return std::unexpected(KeychainError::platform_failure(take_message(err)));
    return {};
  }

  KeychainResult<std::string> get(std::string_view service, std::string_view account) override {
    auto found = find_one(service, account);
    if (!found) return std::unexpected(found.error());
    std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(found->item()));
    if (!value) return std::unexpected(KeychainError::platform_failure("the item's secret could not be loaded"));
    gsize len = 0;
    const gchar* bytes = secret_value_get(value.get(), &len);
    return std::string(bytes, len);
  }

  KeychainResult<void> remove(std::string_view service, std::string_view account) override {
    auto found = find_one(service, account);
    if (!found) return std::unexpected(found.error());
    GError* err = nullptr;
    if (!secret_item_delete_sync(found->item(), nullptr, &err))
      return std::unexpected(KeychainError::platform_failure(take_message(err)));
    return {};
  }

 private:
  struct Found {
    std::unique_ptr<SecretService, GObjectUnref> service;
    std::unique_ptr<GList, GListFree> items;
    SecretItem* item() const { return SECRET_ITEM(items.get()->data); }
  };

  // The one item of the entry; NoEntry or Ambiguous otherwise.
  static KeychainResult<Found> find_one(std::string_view service, std::string_view account) {
    auto svc = service_proxy();
    if (!svc) return std::unexpected(svc.error());
    Found f{std::unique_ptr<SecretService, GObjectUnref>(*svc), nullptr};
    auto items = find_items(*svc, std::string(service), std::string(account));
    if (!items) return std::unexpected(items.error());
    f.items = std::move(*items);
    guint n = g_list_length(f.items.get());
    if (n == 0) return std::unexpected(KeychainError::no_entry());
    if (n > 1) return std::unexpected(ambiguity(f.items.get()));
    return f;
  }
};

}  // namespace

std::shared_ptr<Keychain> secret_service_keychain() {
  static auto k = std::make_shared<SecretServiceKeychain>();
  return k;
}

}  // namespace vantora::platform
