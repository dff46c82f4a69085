// The per-web-view resource tables. Main thread only: the tables, the process-wide rid counter
// and the index of live rids are touched nowhere else.
#include <unordered_map>
#include <vector>

#include "app/app.hpp"
#include "bridge/bridge.hpp"

namespace shell::detail {
namespace {

// Never reset, so a rid is never reused for another object in this process.
Rid g_next_rid = 1;
// Every live rid and the table that holds it: tells "another web view's" from "unknown".
// Never destroyed: a table may be dropped during the process's own teardown.
std::unordered_map<Rid, const ResourceTable*>& live_rids() {
  static auto* rids = new std::unordered_map<Rid, const ResourceTable*>;
  return *rids;
}

std::string a(std::string_view kind) {
  bool vowel = !kind.empty() && std::string_view("aeiou").find(kind.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(kind);
}

}  // namespace

ResourceTable::ResourceTable(const std::string& owner, size_t pixel_budget)
    : owner_(owner), pixels_(std::make_shared<PixelLedger>(pixel_budget)) {}

ResourceTable::~ResourceTable() { clear(); }

Result<Rid> ResourceTable::add(std::shared_ptr<PageResource> resource, size_t limit) {
  if (!resource) return fail("no resource to add");
  if (resources_.size() >= limit)
    return fail("the page already holds " + std::to_string(resources_.size()) +
                    " resources, the most one page may hold; close some before making " + a(resource->kind()),
                ErrorKind::refused);
  Rid rid = g_next_rid++;
  footprint_ += resource->footprint();
  resources_.emplace(rid, std::move(resource));
  live_rids().emplace(rid, this);
  return rid;
}

Result<std::shared_ptr<PageResource>> ResourceTable::find(Rid rid, std::string_view expected) const {
  auto it = resources_.find(rid);
  if (it != resources_.end()) return it->second;
  auto elsewhere = live_rids().find(rid);
  if (elsewhere != live_rids().end())
    return fail("rid " + std::to_string(rid) + " belongs to another web view (\"" + elsewhere->second->owner() +
                    "\"), not to this page; expected " + a(expected) + " of this page",
                ErrorKind::refused);
  return fail("rid " + std::to_string(rid) + " names no resource of this page (closed, dropped with the page " +
                  "that made it, or never made); expected " + a(expected),
              ErrorKind::not_found);
}

std::unexpected<Error> ResourceTable::wrong_kind(Rid rid, std::string_view found, std::string_view expected) {
  return fail("rid " + std::to_string(rid) + " is " + a(found) + ", not " + a(expected), ErrorKind::bad_argument);
}

Result<void> ResourceTable::close(Rid rid) {
  auto it = resources_.find(rid);
  if (it == resources_.end()) {
    auto found = find(rid);
    return std::unexpected(found.error());
  }
  // Erased first: the destructor may run now and must find the table without it.
  auto resource = std::move(it->second);
  footprint_ -= resource->footprint();
  resources_.erase(it);
  live_rids().erase(rid);
  resource.reset();
  return {};
}

void ResourceTable::clear() {
  std::vector<std::shared_ptr<PageResource>> dropped;
  dropped.reserve(resources_.size());
  for (auto& [rid, resource] : resources_) {
    live_rids().erase(rid);
    dropped.push_back(std::move(resource));
  }
  resources_.clear();
  footprint_ = 0;
  pixels_ = std::make_shared<PixelLedger>(pixels_->budget());
  // Newest first, so that what was built on older objects goes before them.
  while (!dropped.empty()) dropped.pop_back();
}

Result<Rid> rid_argument(const Invocation& call, std::string_view key) {
  auto value = call.arg_value(key);
  if (!value) return std::unexpected(value.error());
  const auto& v = **value;
  if (v.is_number_unsigned() && v.get<uint64_t>() > 0) return v.get<Rid>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d >= 1 && d <= 9007199254740991.0 && d == static_cast<double>(static_cast<uint64_t>(d)))
      return static_cast<Rid>(d);
  }
  return call.bad_argument(key, "expected a resource id (a whole number from 1), found " + v.dump().substr(0, 40));
}

void drop_page_objects(WindowState& window) {
  PageState& page = *window.page;
  page.listeners.clear();
  ++page.generation;
  page.channel_data.clear();
  page.resources.clear();
}

}  // namespace shell::detail
