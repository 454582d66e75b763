#pragma once
// Owning references to GObjects and GLib values.
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace window {

template <typename T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns.
  static GRef adopt(T* object) { return GRef(object); }
  // Adds a reference of its own.
  static GRef retain(T* object) { return GRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }
  // Takes over a new object's floating reference (a widget in no container yet).
  static GRef sink(T* object) { return GRef(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr); }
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
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// An owned value that is not a GObject, given back with its own function (a boxed type's unref).
template <auto Free>
struct GFreeWith {
  template <typename T>
  void operator()(T* value) const {
    Free(value);
  }
};
template <typename T, auto Free>
using GOwned = std::unique_ptr<T, GFreeWith<Free>>;

// A g_free'd string.
class GText {
 public:
  explicit GText(gchar* text) : text_(text) {}
  ~GText() { g_free(text_); }
  GText(const GText&) = delete;
  GText& operator=(const GText&) = delete;
  const gchar* get() const { return text_; }
  std::string str() const { return text_ ? text_ : ""; }

 private:
  gchar* text_;
};

// A GError of our own: out() is the place a call sets one.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  explicit GErrorPtr(GError* error) : error_(error) {}
  ~GErrorPtr() { reset(); }
  GErrorPtr(GErrorPtr&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  GErrorPtr& operator=(GErrorPtr&& other) noexcept {
    if (this != &other) {
      reset();
      error_ = std::exchange(other.error_, nullptr);
    }
    return *this;
  }
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;

  GError** out() {
    reset();
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The error's text, or fallback when there is no error or it has none.
  std::string message(const char* fallback) const {
    return error_ && error_->message && *error_->message ? error_->message : fallback;
  }
  void reset() {
    if (error_) g_error_free(std::exchange(error_, nullptr));
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace window
