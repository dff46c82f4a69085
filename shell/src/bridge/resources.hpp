// Native objects that a page makes (images, menus, menu items, tray icons), held per web view and
// known to the page by an integer id, the rid.
//
// Ownership: the web view's table holds the only long-lived strong reference the page side has;
// other native objects may share one (a menu holds its items), so closing a rid only ends the
// page's hold. A resource's destructor undoes what it set up (a tray icon leaves the bus, a window
// menu goes). The table is emptied when a new page commits in the web view and when the web view
// goes, so nothing outlives the page that made it.
//
// Rids are unique in the process and never reused: a rid that a page kept from before a reload, or
// read from another web view, never names somebody else's object.
//
// Threads: main thread only (the table and the resources it drops touch GTK and D-Bus).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/pixel_ledger.hpp"
#include "shell/app.hpp"
#include "shell/error.hpp"

namespace shell::detail {

struct WindowState;

using Rid = uint64_t;

// A native object made by a page. Subclasses name their kind in `kKind` ("image", "menu", ...);
// `get<T>` accepts T and anything derived from it.
class PageResource {
 public:
  virtual ~PageResource() = default;
  virtual std::string_view kind() const noexcept = 0;
  // Bytes the object holds alone beyond its bookkeeping, for the page's budgets. Pixels are not
  // counted here: images, icon items and tray icons share them, and the page's pixel ledger
  // (pixel_ledger below) counts each buffer once, for as long as anything holds it.
  virtual size_t footprint() const noexcept { return 0; }
};

class ResourceTable {
 public:
  // `owner` names the web view in errors ("main"); it must outlive the table (the window's label).
  // `pixel_budget`: what each page's ledger allows.
  explicit ResourceTable(const std::string& owner, size_t pixel_budget = kMaxPagePixelBytes);
  ~ResourceTable();
  ResourceTable(const ResourceTable&) = delete;
  ResourceTable& operator=(const ResourceTable&) = delete;

  // Adds a resource and answers its new rid; refused when the page already holds `limit`
  // (commands pass the configuration's AppConfig::page_resource_limit).
  Result<Rid> add(std::shared_ptr<PageResource> resource, size_t limit);

  // The resource of this rid as a T. Errors name the rid and the kind expected: an unknown or
  // closed rid, a rid of another web view's table, a resource of another kind.
  template <class T>
  Result<std::shared_ptr<T>> get(Rid rid) const {
    auto any = find(rid, T::kKind);
    if (!any) return std::unexpected(any.error());
    auto typed = std::dynamic_pointer_cast<T>(*any);
    if (!typed) return wrong_kind(rid, (*any)->kind(), T::kKind);
    return typed;
  }
  // The resource whatever its kind; `expected` only words the error.
  Result<std::shared_ptr<PageResource>> find(Rid rid, std::string_view expected = "resource") const;

  // Ends the page's hold on `rid`. The resource goes when nothing else shares it.
  Result<void> close(Rid rid);
  // Drops every resource (the page is gone). Resources are destroyed after the table is empty, so
  // a destructor that looks at the table sees it consistent.
  void clear();

  size_t size() const noexcept { return resources_.size(); }
  // The sum of the live resources' footprints.
  size_t footprint() const noexcept { return footprint_; }
  const std::string& owner() const noexcept { return owner_; }
  // The ledger that the pixel buffers of this page's objects are charged to, for as long as they
  // live. Each page gets its own: what an earlier page's buffers give back is not the new page's.
  const std::shared_ptr<PixelLedger>& pixel_ledger() const noexcept { return pixels_; }

 private:
  static std::unexpected<Error> wrong_kind(Rid rid, std::string_view found, std::string_view expected);

  const std::string& owner_;
  std::map<Rid, std::shared_ptr<PageResource>> resources_;
  size_t footprint_ = 0;
  std::shared_ptr<PixelLedger> pixels_;
};

// The rid in the call's argument `key`: a whole number from 1 up. The error names the command.
Result<Rid> rid_argument(const Invocation& call, std::string_view key = "rid");

// The call's argument `key` looked up as a T in `table` (the calling web view's).
template <class T>
Result<std::shared_ptr<T>> resource_argument(const ResourceTable& table, const Invocation& call,
                                             std::string_view key = "rid") {
  auto rid = rid_argument(call, key);
  if (!rid) return std::unexpected(rid.error());
  return table.get<T>(*rid);
}

// Everything the page made goes: its resources, its channels' undelivered data. Called when a
// new main-frame page commits in the web view and when the web view is destroyed. Main thread.
void drop_page_objects(WindowState& window);

}  // namespace shell::detail
