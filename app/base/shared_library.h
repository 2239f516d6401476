#pragma once
// A system library opened on first use rather than linked into the program:
// every linked library, and each library it needs, is loaded and resolved
// before main, so one that only some paths use costs every start its time.
// A table of the library's functions is filled here by name; its types come
// from the library's own headers.
#include <expected>
#include <string>

namespace vantora::base {

class SharedLibrary {
 public:
  // The library by its versioned name ("libz.so.1"), or the loader's reason.
  // The handle is never closed: the functions taken from it serve until exit.
  static std::expected<SharedLibrary, std::string> open(const char* soname);

  // Points slot at the named function; a missing one is noted for check().
  template <class Fn>
  void bind(Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(find(name));
  }

  // "<soname> lacks <name>" for the first function bind did not find.
  std::expected<void, std::string> check() const;

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* find(const char* name);

  void* handle_;
  std::string soname_;
  std::string missing_;
};

// A whole table from soname, bind_all(library, table) naming its functions;
// a library that lacks any of them gives no table at all.
template <class Table, class BindAll>
std::expected<Table, std::string> load_table(const char* soname, BindAll bind_all) {
  auto lib = SharedLibrary::open(soname);
  if (!lib) return std::unexpected(lib.error());
  Table table;
  bind_all(*lib, table);
  if (auto whole = lib->check(); !whole) return std::unexpected(whole.error());
  return table;
}

}  // namespace vantora::base
