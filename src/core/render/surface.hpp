#pragma once
// A counted handle on a cairo surface. Copies share the surface through cairo's own
// (thread-safe) reference count, so a basemap raster can be handed from the tile code to a
// print worker and to the window without anyone owning it alone.

#include <cairo.h>

#include <utility>

namespace dovivi {

class Surface {
  public:
    Surface() = default;
    // Takes over one reference that the caller holds (as cairo_*_surface_create returns).
    explicit Surface(cairo_surface_t* adopted) : m_s(adopted) {}
    Surface(const Surface& o) : m_s(o.m_s ? cairo_surface_reference(o.m_s) : nullptr) {}
    Surface(Surface&& o) noexcept : m_s(std::exchange(o.m_s, nullptr)) {}
    Surface& operator=(Surface o) noexcept {
        std::swap(m_s, o.m_s);
        return *this;
    }
    ~Surface() {
        if (m_s) cairo_surface_destroy(m_s);
    }

    // An ARGB32 image surface of w × h pixels, cleared to transparent.
    static Surface image(int w, int h) { return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)); }

    cairo_surface_t* get() const { return m_s; }
    explicit operator bool() const { return m_s != nullptr; }
    // True when there is a surface and cairo reports no error on it.
    bool ok() const { return m_s && cairo_surface_status(m_s) == CAIRO_STATUS_SUCCESS; }

  private:
    cairo_surface_t* m_s = nullptr;
};

// A counted handle on a cairo context, for code that creates its own.
class Context {
  public:
    explicit Context(cairo_surface_t* target) : m_c(cairo_create(target)) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() { cairo_destroy(m_c); }
    cairo_t* get() const { return m_c; }
    operator cairo_t*() const { return m_c; }

  private:
    cairo_t* m_c;
};

}  // namespace dovivi
