#pragma once
// For tests only: a private message bus and a stand-in for logind's Inhibit
// on it, so keep-awake can be exercised over real D-Bus without reaching the
// machine's own logind.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/install_list/program_map.h"

extern char** environ;

namespace vantora::platform::testing {

// A private message bus for the test, so nothing reaches the machine's logind.
class PrivateBus {
 public:
  PrivateBus() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr};
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char c;
    while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(out[0]);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Plays logind's Inhibit on the private bus: answers the write end of a pipe
// and keeps the read end, which sees end-of-file once every copy of the
// handed-out descriptor is closed.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] { run(address, ready); });
    ok_ = started.get();
  }
  ~FakeLogind() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
    for (int fd : read_ends_) close(fd);
  }
  bool ok() const { return ok_; }
  void refuse(bool r) { refuse_ = r; }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> l(m_);
    return calls_;
  }
  int last_read_end() {
    std::lock_guard<std::mutex> l(m_);
    return read_ends_.empty() ? -1 : read_ends_.back();
  }

 private:
  void run(const std::string& address, std::promise<bool>& ready) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.login1.Manager'><method name='Inhibit'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='h' direction='out'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeLogind::on_call, nullptr, nullptr, {}};
    bool ok = conn && node &&
              g_dbus_connection_register_object(conn, "/org/freedesktop/login1", node->interfaces[0], &vtable, this,
                                                nullptr, nullptr) > 0;
    if (ok) {
      GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.login1", 0u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ok = r != nullptr;
      if (r) g_variant_unref(r);
    }
    loop_ = g_main_loop_new(ctx, FALSE);
    ready.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer user) {
    auto* self = static_cast<FakeLogind*>(user);
    const gchar *what, *who, *why, *mode;
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    {
      std::lock_guard<std::mutex> l(self->m_);
      self->calls_.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
    }
    if (self->refuse_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "refused");
      return;
    }
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    GUnixFDList* list = g_unix_fd_list_new();
    g_unix_fd_list_append(list, p[1], nullptr);
    close(p[1]);
    {
      std::lock_guard<std::mutex> l(self->m_);
      self->read_ends_.push_back(p[0]);
    }
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
    g_object_unref(list);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> refuse_{false};
  std::mutex m_;
  std::vector<std::string> calls_;
  std::vector<int> read_ends_;
};

// Whether every writer of the pipe is gone (waits up to `ms` for it).
inline bool writers_gone(int read_end, int ms) {
  pollfd p{read_end, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char c;
  return read(read_end, &c, 1) == 0;
}

}  // namespace vantora::platform::testing
