/*
 * Ties GLib's manual memory rules to C++ scope: a GRef gives up one object reference when it dies,
 * a GText frees one string. A GRef can be moved but not copied, so each reference it holds is
 * released once.
 */
#pragma once
// Owning references to GObjects and GLib values.
#include <glib-object.h>

#include <string>
#include <utility>

namespace platform {

template <typename T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns.
  static GRef adopt(T* object) { return GRef(object); }
  // Adds a reference of its own.
  static GRef retain(T* object) { return GRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }
  ~GRef() { reset(); }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    // The member is nulled before the unref, so a finalizer that leads back to this GRef finds it
    // empty and cannot release it twice.
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// A g_free'd string.
class GText {
 public:
  explicit GText(gchar* text) : text_(text) {}
  ~GText() { g_free(text_); }
  GText(const GText&) = delete;
  GText& operator=(const GText&) = delete;
  const gchar* get() const { return text_; }
  // Null text becomes an empty string.
  std::string str() const { return text_ ? text_ : ""; }

 private:
  gchar* text_;
};

}  // namespace platform
