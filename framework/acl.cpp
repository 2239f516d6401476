#include "framework/acl.h"

#include <algorithm>
#include <set>

namespace vantora::framework {

base::Result<LabelPattern, std::string> LabelPattern::compile(std::string_view pattern) {
  LabelPattern p;
  p.text_ = std::string(pattern);
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    Token t;
    if (c == '*') {
      t.kind = Token::AnyRun;
    } else if (c == '?') {
      t.kind = Token::AnyOne;
    } else if (c == '[') {
      size_t j = i + 1;
      t.kind = Token::Set;
      if (j < pattern.size() && pattern[j] == '!') {
        t.negated = true;
        ++j;
      }
      bool first = true;
      while (j < pattern.size() && (pattern[j] != ']' || first)) {
        unsigned char lo = static_cast<unsigned char>(pattern[j]);
        unsigned char hi = lo;
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          hi = static_cast<unsigned char>(pattern[j + 2]);
          j += 2;
        }
        if (hi < lo) return std::unexpected("invalid range in pattern " + p.text_);
        t.ranges.emplace_back(lo, hi);
        first = false;
        ++j;
      }
      if (j >= pattern.size()) return std::unexpected("unclosed bracket in pattern " + p.text_);
      i = j;
    } else {
      t.kind = Token::Literal;
      t.ch = c;
    }
    p.tokens_.push_back(std::move(t));
  }
  return p;
}

bool LabelPattern::matches(std::string_view label) const {
  // Iterative match with one back-track point per "*" (the usual greedy form).
  size_t ti = 0, li = 0;
  size_t star_t = std::string_view::npos, star_l = 0;
  auto one = [&](const Token& t, unsigned char c) {
    switch (t.kind) {
      case Token::Literal: return static_cast<unsigned char>(t.ch) == c;
      case Token::AnyOne: return true;
      case Token::Set: {
        bool in = std::any_of(t.ranges.begin(), t.ranges.end(),
                              [&](auto r) { return c >= r.first && c <= r.second; });
        return in != t.negated;
      }
      case Token::AnyRun: return false;
    }
    return false;
  };
  while (li < label.size()) {
    if (ti < tokens_.size() && tokens_[ti].kind == Token::AnyRun) {
      star_t = ti++;
      star_l = li;
    } else if (ti < tokens_.size() && one(tokens_[ti], static_cast<unsigned char>(label[li]))) {
      ++ti;
      ++li;
    } else if (star_t != std::string_view::npos) {
      ti = star_t + 1;
      li = ++star_l;
    } else {
      return false;
    }
  }
  while (ti < tokens_.size() && tokens_[ti].kind == Token::AnyRun) ++ti;
  return ti == tokens_.size();
}

namespace {

bool remote_matches(std::string_view pattern, std::string_view url) {
  auto p = LabelPattern::compile(pattern);
  return p && p->matches(url);
}

bool grant_admits(const CommandGrant& g, const Caller& caller) {
  if (g.origin.local != caller.local) return false;
  if (!g.origin.local && !remote_matches(g.origin.remote_pattern, caller.url)) return false;
  for (const auto& w : g.webviews) {
    if (w.matches(caller.webview_label)) return true;
  }
  for (const auto& w : g.windows) {
    if (w.matches(caller.window_label)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<const CommandGrant*>> AccessTable::resolve(std::string_view name,
                                                                     const Caller& caller) const {
  std::string key(name);
  if (denied.contains(key)) return std::nullopt;
  auto it = allowed.find(key);
  if (it == allowed.end()) return std::nullopt;
  std::vector<const CommandGrant*> kept;
  for (const auto& g : it->second) {
    if (grant_admits(g, caller)) kept.push_back(&g);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::string operation_name(std::string_view module_key, std::string_view op) {
  std::string_view module = module_key;
  if (module.starts_with("core:")) module.remove_prefix(5);
  return "plugin:" + std::string(module) + "|" + std::string(op);
}

namespace {

void expand_into(const PermissionCatalogue& catalogue, const std::string& module_key,
                 const PermissionGroup& group, std::set<std::string>& out,
                 std::set<std::string>& seen) {
  for (const auto& member : group.members) {
    // "<module key>:<group>" names a group of another module; the module key
    // itself may hold a colon ("core:window:default").
    auto last = member.rfind(':');
    if (last != std::string::npos) {
      std::string other = member.substr(0, last);
      std::string gid = member.substr(last + 1);
      if (!seen.insert(member).second) continue;
      auto m = catalogue.find(other);
      if (m == catalogue.end()) continue;
      const PermissionGroup* g = nullptr;
      if (m->second.default_group && m->second.default_group->identifier == gid) {
        g = &*m->second.default_group;
      } else if (auto gi = m->second.groups.find(gid); gi != m->second.groups.end()) {
        g = &gi->second;
      }
      if (g) expand_into(catalogue, other, *g, out, seen);
      continue;
    }
    auto m = catalogue.find(module_key);
    if (m == catalogue.end()) continue;
    auto p = m->second.permissions.find(member);
    if (p == m->second.permissions.end()) continue;
    for (const auto& op : p->second.allow) out.insert(operation_name(module_key, op));
  }
}

}  // namespace

std::vector<std::string> expand_group(const PermissionCatalogue& catalogue,
                                      std::string_view module_key, std::string_view group) {
  std::set<std::string> out, seen;
  auto m = catalogue.find(std::string(module_key));
  if (m == catalogue.end()) return {};
  const PermissionGroup* g = nullptr;
  if (m->second.default_group && m->second.default_group->identifier == group) {
    g = &*m->second.default_group;
  } else if (auto gi = m->second.groups.find(std::string(group)); gi != m->second.groups.end()) {
    g = &gi->second;
  }
  if (g) expand_into(catalogue, std::string(module_key), *g, out, seen);
  return {out.begin(), out.end()};
}

}  // namespace vantora::framework
