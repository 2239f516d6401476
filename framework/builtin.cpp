// The framework's own operations, reached as "plugin:<module>|<operation>".
// Only what the access table grants is ever called; each module answers the
// operations it has and refuses the rest with a clear text.
#include <filesystem>

#include "framework/core.h"

#include "app/records/json.h"

namespace vantora::framework {

namespace {

const Json* arg(const Invocation& inv, const char* key) {
  const Json* j = inv.json();
  if (!j || !j->is_object()) return nullptr;
  auto it = j->find(key);
  return it == j->end() ? nullptr : &*it;
}

std::optional<std::string> string_arg(const Invocation& inv, const char* key) {
  const Json* v = arg(inv, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

void not_available(const Invocation& inv, std::string_view module, std::string_view op) {
  inv.responder.reject_text("operation " + std::string(op) + " of " + std::string(module) +
                            " is not available");
}

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '/' || c == ':';
    if (!ok) return false;
  }
  return true;
}

class EventModule final : public Plugin {
 public:
  explicit EventModule(AppCore& core) : core_(core) {}
  std::string name() const override { return "event"; }
  void invoke(std::string_view op, Invocation&& inv) override {
    auto event = string_arg(inv, "event");
    if (!event || !valid_event_name(*event)) {
      inv.responder.reject_text("invalid event name");
      return;
    }
    if (op == "listen") {
      core_.listen(inv.window_label, *event);
      const Json* h = arg(inv, "handler");
      inv.responder.resolve_json(h && h->is_number_unsigned() ? *h : Json(0));
    } else if (op == "unlisten") {
      core_.unlisten(inv.window_label, *event);
      inv.responder.resolve("null");
    } else if (op == "emit" || op == "emit_to") {
      const Json* payload = arg(inv, "payload");
      std::optional<std::string> target;
      if (op == "emit_to") {
        const Json* t = arg(inv, "target");
        if (t && t->is_string()) target = t->get<std::string>();
        if (t && t->is_object() && t->contains("label") && (*t)["label"].is_string()) {
          target = (*t)["label"].get<std::string>();
        }
        if (!target) {
          inv.responder.reject_text("emit_to needs a target label");
          return;
        }
      }
      core_.emit_now(target, *event, records::write_json(payload ? *payload : Json()));
      inv.responder.resolve("null");
    } else {
      not_available(inv, "event", op);
    }
  }

 private:
  AppCore& core_;
};

Json monitor_json(const Monitor& m) {
  return {{"name", m.name},
          {"position", {{"x", m.x}, {"y", m.y}}},
          {"size", {{"width", m.width}, {"height", m.height}}},
          {"scaleFactor", m.scale_factor}};
}

class WindowModule final : public Plugin {
 public:
  explicit WindowModule(AppCore& core) : core_(core) {}
  std::string name() const override { return "window"; }
  void invoke(std::string_view op, Invocation&& inv) override {
    std::string label = string_arg(inv, "label").value_or(inv.window_label);
    Backend& b = *core_.backend;
    if (op == "get_all_windows") {
      inv.responder.resolve_json(b.window_labels());
      return;
    }
    if (op == "available_monitors" || op == "primary_monitor" || op == "current_monitor" ||
        op == "monitor_from_point") {
      auto ms = b.monitors();
      if (op == "available_monitors") {
        Json out = Json::array();
        for (const auto& m : ms) out.push_back(monitor_json(m));
        inv.responder.resolve_json(out);
        return;
      }
      const Monitor* pick = nullptr;
      for (const auto& m : ms) {
        if (!pick || m.primary) pick = &m;
      }
      if (op == "current_monitor") {
        if (auto info = b.window_info(label)) {
          for (const auto& m : ms) {
            if (info->x >= m.x && info->x < m.x + m.width && info->y >= m.y &&
                info->y < m.y + m.height) {
              pick = &m;
            }
          }
        }
      }
      inv.responder.resolve_json(pick ? monitor_json(*pick) : Json());
      return;
    }
    if (op == "cursor_position") {
      inv.responder.resolve_json({{"x", 0}, {"y", 0}});
      return;
    }
    if (op == "theme") {
      inv.responder.resolve_json("light");
      return;
    }
    auto info = b.window_info(label);
    if (!info) {
      inv.responder.reject_text("window not found: " + label);
      return;
    }
    const WindowInfo& w = *info;
    if (op == "title") return void(inv.responder.resolve_json(w.title));
    if (op == "is_maximized") return void(inv.responder.resolve_json(w.maximized));
    if (op == "is_minimized") return void(inv.responder.resolve_json(w.minimized));
    if (op == "is_fullscreen") return void(inv.responder.resolve_json(w.fullscreen));
    if (op == "is_focused") return void(inv.responder.resolve_json(w.focused));
    if (op == "is_visible") return void(inv.responder.resolve_json(w.visible));
    if (op == "is_decorated") return void(inv.responder.resolve_json(w.decorated));
    if (op == "is_resizable" || op == "is_maximizable") {
      return void(inv.responder.resolve_json(w.resizable));
    }
    if (op == "is_minimizable" || op == "is_closable" || op == "is_enabled") {
      return void(inv.responder.resolve_json(true));
    }
    if (op == "is_always_on_top") return void(inv.responder.resolve_json(w.always_on_top));
    if (op == "scale_factor") return void(inv.responder.resolve_json(w.scale_factor));
    if (op == "inner_size" || op == "outer_size") {
      return void(inv.responder.resolve_json({{"width", w.width}, {"height", w.height}}));
    }
    if (op == "inner_position" || op == "outer_position") {
      return void(inv.responder.resolve_json({{"x", w.x}, {"y", w.y}}));
    }
    if (op == "internal_toggle_maximize") {
      WindowOp t;
      t.kind = w.maximized ? WindowOp::Unmaximize : WindowOp::Maximize;
      auto r = b.apply(label, t);
      if (!r) return void(inv.responder.reject_text(r.error().message));
      return void(inv.responder.resolve("null"));
    }
    not_available(inv, "window", op);
  }

 private:
  AppCore& core_;
};

class AppModule final : public Plugin {
 public:
  explicit AppModule(AppCore& core) : core_(core) {}
  std::string name() const override { return "app"; }
  void invoke(std::string_view op, Invocation&& inv) override {
    const auto& cfg = core_.context.config;
    if (op == "name") return void(inv.responder.resolve_json(cfg.product_name));
    if (op == "version") return void(inv.responder.resolve_json(cfg.version));
    if (op == "identifier") return void(inv.responder.resolve_json(cfg.identifier));
    if (op == "velmo_version") return void(inv.responder.resolve_json("1.0.0"));
    if (op == "bundle_type") return void(inv.responder.resolve("null"));
    if (op == "supports_multiple_windows") return void(inv.responder.resolve_json(true));
    if (op == "register_listener" || op == "remove_listener") {
      return void(inv.responder.resolve("null"));
    }
    not_available(inv, "app", op);
  }

 private:
  AppCore& core_;
};

class WebviewModule final : public Plugin {
 public:
  explicit WebviewModule(AppCore& core) : core_(core) {}
  std::string name() const override { return "webview"; }
  void invoke(std::string_view op, Invocation&& inv) override {
    Backend& b = *core_.backend;
    if (op == "get_all_webviews") {
      Json out = Json::array();
      for (const auto& l : b.window_labels()) out.push_back({{"label", l}, {"windowLabel", l}});
      return void(inv.responder.resolve_json(out));
    }
    if (op == "webview_position" || op == "webview_size") {
      auto info = b.window_info(inv.window_label);
      if (!info) return void(inv.responder.reject_text("window not found: " + inv.window_label));
      if (op == "webview_position") return void(inv.responder.resolve_json({{"x", 0}, {"y", 0}}));
      return void(inv.responder.resolve_json({{"width", info->width}, {"height", info->height}}));
    }
    not_available(inv, "webview", op);
  }

 private:
  AppCore& core_;
};

class PathModule final : public Plugin {
 public:
  std::string name() const override { return "path"; }
  void invoke(std::string_view op, Invocation&& inv) override {
    namespace fs = std::filesystem;
    if (op == "join") {
      const Json* parts = arg(inv, "paths");
      if (!parts || !parts->is_array()) return void(inv.responder.reject_text("paths missing"));
      fs::path out;
      for (const auto& p : *parts) {
        if (!p.is_string()) return void(inv.responder.reject_text("paths must be strings"));
        out /= p.get<std::string>();
      }
      return void(inv.responder.resolve_json(out.lexically_normal().string()));
    }
    auto path = string_arg(inv, "path");
    if (!path) return void(inv.responder.reject_text("path missing"));
    fs::path p(*path);
    if (op == "basename") return void(inv.responder.resolve_json(p.filename().string()));
    if (op == "dirname") return void(inv.responder.resolve_json(p.parent_path().string()));
    if (op == "extname") {
      std::string ext = p.extension().string();
      if (!ext.empty()) ext.erase(0, 1);
      return void(inv.responder.resolve_json(ext));
    }
    if (op == "normalize") return void(inv.responder.resolve_json(p.lexically_normal().string()));
    if (op == "is_absolute") return void(inv.responder.resolve_json(p.is_absolute()));
    not_available(inv, "path", op);
  }
};

// Modules this framework has no use for on this system (menus, tray icons,
// images, resources): known, so a granted call gets a clear answer.
class AbsentModule final : public Plugin {
 public:
  explicit AbsentModule(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  void invoke(std::string_view op, Invocation&& inv) override { not_available(inv, name_, op); }

 private:
  std::string name_;
};

}  // namespace

void add_core_modules(AppCore& core) {
  std::vector<std::unique_ptr<Plugin>> mods;
  mods.push_back(std::make_unique<EventModule>(core));
  mods.push_back(std::make_unique<WindowModule>(core));
  mods.push_back(std::make_unique<AppModule>(core));
  mods.push_back(std::make_unique<WebviewModule>(core));
  mods.push_back(std::make_unique<PathModule>());
  for (const char* n : {"image", "menu", "tray", "resources"}) {
    mods.push_back(std::make_unique<AbsentModule>(n));
  }
  for (auto& m : mods) {
    std::string n = m->name();
    if (core.plugins.contains(n)) continue;  // a program plugin of that name wins
    core.plugins[n] = m.get();
    core.owned_plugins.push_back(std::move(m));
  }
}

}  // namespace vantora::framework
