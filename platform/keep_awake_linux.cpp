#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "platform/keep_awake.h"

namespace vantora::platform {
namespace {

// A request to logind must not hold the caller for long.
constexpr int kCallTimeoutMs = 2000;

class LogindInhibit final : public SleepInhibit {
 public:
  explicit LogindInhibit(int fd) : fd_(fd) {}
  ~LogindInhibit() override { ::close(fd_); }

 private:
  int fd_;
};

std::string take_message(GError* err) {
  std::string m = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return m;
}

class LogindKeepAwake final : public KeepAwakeBackend {
 public:
  explicit LogindKeepAwake(std::string address) : address_(std::move(address)) {}

  std::expected<std::unique_ptr<SleepInhibit>, InhibitError> inhibit(std::string_view who,
                                                                     std::string_view why) override {
    GError* err = nullptr;
    std::string address = address_;
    if (address.empty()) {
      gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
      if (!system) return std::unexpected(InhibitError{InhibitStage::Connect, take_message(err)});
      address = system;
      g_free(system);
    }
    // A private connection: the shared bus singleton would end the process
    // if the bus went away.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!conn) return std::unexpected(InhibitError{InhibitStage::Connect, take_message(err)});

    std::string who_text(who);
    std::string why_text(why);
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        conn, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep:idle", who_text.c_str(), why_text.c_str(), "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &err);
    if (!reply) {
      g_object_unref(conn);
      return std::unexpected(InhibitError{InhibitStage::Request, take_message(err)});
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    int fd = fds ? g_unix_fd_list_get(fds, index, &err) : -1;
    if (fds) g_object_unref(fds);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    if (fd < 0) return std::unexpected(InhibitError{InhibitStage::Request, take_message(err)});
    return std::make_unique<LogindInhibit>(fd);
  }

 private:
  std::string address_;
};

}  // namespace

std::shared_ptr<KeepAwakeBackend> logind_keep_awake(std::string bus_address) {
  return std::make_shared<LogindKeepAwake>(std::move(bus_address));
}

}  // namespace vantora::platform
