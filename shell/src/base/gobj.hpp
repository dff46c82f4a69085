// RAII handles for GLib/GObject resources. Adopting a full reference and borrowing one are both
// visible at the call site: gobj_ptr<T>(p) adopts, gobj_ptr<T>::ref(p) takes a new reference.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace shell {

template <class T>
class gobj_ptr {
 public:
  gobj_ptr() = default;
  explicit gobj_ptr(T* adopted) noexcept : p_(adopted) {}
  static gobj_ptr ref(T* borrowed) noexcept {
    if (borrowed) g_object_ref(borrowed);
    return gobj_ptr(borrowed);
  }
  gobj_ptr(const gobj_ptr& o) noexcept : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  gobj_ptr(gobj_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  gobj_ptr& operator=(gobj_ptr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~gobj_ptr() {
    if (p_) g_object_unref(p_);
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T* release() noexcept { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// An owned pointer to a C value released by `Free` (for types with their own unref or free
// function). Adopts what it is given; a borrowed value must be referenced by the caller first.
template <auto Free>
struct c_free {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) Free(p);
  }
};
template <class T, auto Free>
using c_ptr = std::unique_ptr<T, c_free<Free>>;

using variant_ptr = c_ptr<GVariant, g_variant_unref>;
using bytes_ptr = c_ptr<GBytes, g_bytes_unref>;

// Holds a GVariant that may still be floating (one made with g_variant_new_*), sinking it so the
// handle owns a full reference either way. For a full reference (a call's reply), adopt it with
// variant_ptr(p) instead.
inline variant_ptr sink_variant(GVariant* value) noexcept {
  return variant_ptr(value ? g_variant_ref_sink(value) : nullptr);
}

class gchar_ptr {
 public:
  gchar_ptr() = default;
  explicit gchar_ptr(gchar* adopted) noexcept : p_(adopted) {}
  gchar_ptr(gchar_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  gchar_ptr& operator=(gchar_ptr&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  gchar_ptr(const gchar_ptr&) = delete;
  ~gchar_ptr() { g_free(p_); }
  gchar* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  gchar* p_ = nullptr;
};

class gerror_ptr {
 public:
  gerror_ptr() = default;
  gerror_ptr(const gerror_ptr&) = delete;
  ~gerror_ptr() {
    if (p_) g_error_free(p_);
  }
  GError** out() noexcept { return &p_; }
  GError* get() const noexcept { return p_; }
  GError* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  GError* p_ = nullptr;
};

// A signal connection that disconnects itself, unless the instance is gone already.
class signal_id {
 public:
  signal_id() = default;
  signal_id(gpointer instance, gulong id) noexcept : instance_(instance), id_(id) {
    if (instance_) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  signal_id(const signal_id&) = delete;
  signal_id& operator=(const signal_id&) = delete;
  ~signal_id() { reset(); }
  void reset() noexcept {
    if (instance_) {
      g_signal_handler_disconnect(instance_, id_);
      g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
      instance_ = nullptr;
    }
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace shell
