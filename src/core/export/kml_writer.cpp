/*
 * Turns features into a KML document and saves it as plain text or as a zipped KMZ. build_kml
 * groups the features by layer, then splits each layer into features that are always shown and
 * tiles that appear on zooming in; a Writer makes the placemarks of each group. Simplifying and
 * tiling work in drawing units, and coordinates become longitude and latitude only as they are
 * written. The Writer collects styles as a side effect of writing placemarks, so styles() is
 * complete only after the last placemarks() call.
 */
#include "core/export/kml_writer.hpp"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "core/model/error.hpp"
#include "core/model/numfmt.hpp"
#include "core/model/portable_math.hpp"
#include "core/model/text.hpp"
#include "core/model/utf8.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"

namespace dovivi {

namespace {

// The standard Google Earth shape icon for point features.
constexpr std::string_view POINT_ICON = "http://maps.google.com/mapfiles/kml/shapes/placemark_circle.png";

// Appends v without regard to the locale. A value too long for the buffer is written as 0, like
// one that is not finite.
void append_fixed(std::string& out, double v, int decimals) {
    if (!std::isfinite(v)) v = 0.0;  // never write "nan" or "inf" into a document
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) {
        out += '0';
        return;
    }
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    // "-0.0000000" reads oddly and differs from how the value prints elsewhere.
    if (s.front() == '-' && s.find_first_not_of("-0.") == std::string_view::npos) s.remove_prefix(1);
    out.append(s);
}

// No error check is needed: the shortest form of a double fits easily in 64 characters.
void append_shortest(std::string& out, double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

std::pair<double, double> to_lonlat(const Converter& conv, Point p) {
    Point ll = conv(p.x, p.y);
    return {ll.x, ll.y};
}

// Hands out one shared style per pair of kind and colour, and appends its XML to elements the
// first time the pair is asked for. The ids live in a std::map, whose nodes do not move, so
// references returned by id_for stay valid while more styles are added.
struct StyleTable {
    const KmlOptions& opt;
    std::map<std::pair<Kind, std::optional<std::uint32_t>>, std::string> ids;
    std::string elements;

    // Packs the colour as 0xRRGGBB, so (255, 128, 0) becomes 0xFF8000. No colour keeps a key of
    // its own, apart from yellow, although kml_color paints both alike.
    static std::optional<std::uint32_t> key_of(std::optional<Rgb> c) {
        if (!c) return std::nullopt;
        return (std::uint32_t(c->r) << 16) | (std::uint32_t(c->g) << 8) | c->b;
    }

    const std::string& id_for(const Feature& f) {
        auto key = std::make_pair(f.kind, key_of(f.color));
        auto it = ids.find(key);
        if (it != ids.end()) return it->second;
        // The size before insertion numbers the styles s0, s1, s2 and so on, which keeps ids
        // unique as long as nothing is erased.
        std::string id = "s" + std::to_string(ids.size());
        // Near-white, near-black and similar greys are outlined but not filled, so they do not
        // cover the imagery beneath.
        bool fill = opt.fill_polygons && !detail::is_neutral(f.color);
        double op = std::clamp(opt.fill_opacity, 0.0, 1.0);
        // Truncates: an opacity of 0.5 gives 127, and one below 1/255 gives 0, which also switches
        // the fill off below.
        int fill_alpha = fill ? static_cast<int>(255.0 * op) : 0;
        std::string& e = elements;
        e += "<Style id=\"" + id + "\">";
        switch (f.kind) {
            case Kind::text:
                // Scale 0 hides the icon, leaving only the label at the text's position.
                e += "<IconStyle><scale>0</scale></IconStyle><LabelStyle><color>";
                e += detail::kml_color(f.color, 255);
                e += "</color><scale>0.8</scale></LabelStyle>";
                break;
            case Kind::point:
                e += "<IconStyle><color>";
                e += detail::kml_color(f.color, 255);
                e += "</color><scale>0.4</scale><Icon><href>";
                e += POINT_ICON;
                e += "</href></Icon></IconStyle><LabelStyle><scale>0</scale></LabelStyle>";
                break;
            case Kind::line:
            case Kind::polygon:
                e += "<LineStyle><color>";
                e += detail::kml_color(f.color, 255);
                e += "</color><width>";
                append_shortest(e, opt.line_width);
                e += "</width></LineStyle><PolyStyle><color>";
                e += detail::kml_color(f.color, fill_alpha);
                e += fill_alpha != 0 ? "</color><fill>1</fill>" : "</color><fill>0</fill>";
                e += "<outline>1</outline></PolyStyle><LabelStyle><scale>0</scale></LabelStyle>";
                break;
        }
        e += "</Style>";
        return ids.emplace(key, std::move(id)).first->second;
    }
};

// Writes placemarks for one export and gathers their styles. It keeps references to the converter
// and the options, so both must outlive it.
class Writer {
  public:
    Writer(const Converter& conv, const KmlOptions& opt) : m_conv(conv), m_opt(opt), m_styles{opt, {}, {}} {}

    // Placemarks of one group (the always-visible features of a layer, or one tile).
    std::string placemarks(const std::vector<const Feature*>& group) {
        std::string out;
        // Lines first, merged by style in order of first appearance.
        std::vector<std::pair<const std::string*, std::vector<const Feature*>>> by_style;
        for (const Feature* f : group) {
            if (f->kind != Kind::line) continue;
            const std::string& id = m_styles.id_for(*f);
            auto it = std::find_if(by_style.begin(), by_style.end(), [&](auto& g) { return *g.first == id; });
            if (it == by_style.end()) {
                by_style.emplace_back(&id, std::vector<const Feature*>{});
                it = by_style.end() - 1;
            }
            it->second.push_back(f);
        }
        for (auto& [id, lines] : by_style) {
            // Lines of one style share placemarks in runs of at most LINES_PER_PLACEMARK, the last
            // run taking what is left. This keeps the number of placemarks down, but the lines
            // carry no name or description of their own.
            for (std::size_t i = 0; i < lines.size(); i += LINES_PER_PLACEMARK) {
                out += "<Placemark><styleUrl>#" + *id + "</styleUrl><MultiGeometry>";
                std::size_t end = std::min(lines.size(), i + LINES_PER_PLACEMARK);
                for (std::size_t k = i; k < end; ++k) {
                    out += "<LineString><tessellate>1</tessellate><coordinates>";
                    append_coords(out, simplify(lines[k]->coords, m_opt.simplify_tol));
                    out += "</coordinates></LineString>";
                }
                out += "</MultiGeometry></Placemark>";
            }
        }
        for (const Feature* f : group) {
            switch (f->kind) {
                case Kind::line:
                    break;
                case Kind::polygon:
                    polygon(out, *f);
                    break;
                case Kind::text:
                case Kind::point:
                    point(out, *f);
                    break;
            }
        }
        return out;
    }

    std::string styles() const { return m_styles.elements; }

    // Writes "lon,lat,0" tuples separated by spaces, longitude first as KML requires. Seven
    // decimals of a degree are about a centimetre on the ground.
    void append_coords(std::string& out, std::span<const Point> pts) {
        bool first = true;
        for (const Point& p : pts) {
            auto [lon, lat] = to_lonlat(m_conv, p);
            if (!first) out += ' ';
            first = false;
            append_fixed(out, lon, 7);
            out += ',';
            append_fixed(out, lat, 7);
            out += ",0";
        }
    }

  private:
    void polygon(std::string& out, const Feature& f) {
        const std::string& id = m_styles.id_for(f);
        std::string name;
        // The name shows at most three labels, joined as "a / b / c"; the description further down
        // lists all of them.
        if (m_opt.label_polygons) {
            for (std::size_t i = 0; i < f.labels.size() && i < 3; ++i) {
                if (i) name += " / ";
                name += f.labels[i];
            }
        }
        out += "<Placemark><name>";
        out += detail::xml_text(name);
        out += "</name><description><![CDATA[Lớp: ";
        // Escaping inside CDATA is deliberate in effect: the viewer reads the description as HTML,
        // where the entities are decoded, and an escaped ">" means that a layer or label
        // containing "]]>" cannot end the section early.
        out += detail::xml_text(f.layer);
        out += "<br/>Diện tích (theo bản vẽ): ";
        // Measured on the full ring, so the simplify tolerance does not alter the figure.
        const double area = polygon_area(f.coords);
        out += fmt_grouped(std::isfinite(area) ? area : 0.0, 1);  // never "nan" in a document
        out += " m²";
        if (m_opt.label_polygons && !f.labels.empty()) {
            out += "<br/>Ghi chú: ";
            for (std::size_t i = 0; i < f.labels.size(); ++i) {
                if (i) out += "<br/>";
                out += detail::xml_text(f.labels[i]);
            }
        }
        out += "]]></description><styleUrl>#" + id + "</styleUrl><Polygon><tessellate>1</tessellate>";
        out += "<outerBoundaryIs><LinearRing><coordinates>";
        append_coords(out, simplify(f.coords, m_opt.simplify_tol));
        out += "</coordinates></LinearRing></outerBoundaryIs>";
        if (f.holes) {
            for (const Ring& hole : *f.holes) {
                Ring h = simplify(hole, m_opt.simplify_tol);
                // A KML LinearRing needs at least four tuples, the last repeating the first. A
                // hole that simplifies to fewer is dropped.
                if (h.size() < 4) continue;
                out += "<innerBoundaryIs><LinearRing><coordinates>";
                append_coords(out, h);
                out += "</coordinates></LinearRing></innerBoundaryIs>";
            }
        }
        out += "</Polygon></Placemark>";
    }

    void point(std::string& out, const Feature& f) {
        const std::string& id = m_styles.id_for(f);
        out += "<Placemark>";
        if (f.kind == Kind::text) {
            out += "<name>";
            out += detail::xml_text(f.text);
            out += "</name>";
        }
        out += "<styleUrl>#" + id + "</styleUrl><Point><coordinates>";
        // The span covers the first vertex at most, and the min keeps it from reaching into an
        // empty vector.
        append_coords(out, std::span<const Point>(f.coords.data(), std::min<std::size_t>(f.coords.size(), 1)));
        out += "</coordinates></Point></Placemark>";
    }

    const Converter& m_conv;
    const KmlOptions& m_opt;
    StyleTable m_styles;
};

}  // namespace

namespace detail {

// KML orders the bytes alpha, blue, green, red, the reverse of the usual RGB notation: (255, 128,
// 0) with alpha 127 gives "7f0080ff". A missing colour is drawn yellow, and alpha is clamped to
// 0-255.
std::string kml_color(std::optional<Rgb> color, int alpha) {
    Rgb c = color.value_or(Rgb{255, 255, 0});
    static constexpr char HEX[] = "0123456789abcdef";
    int a = std::clamp(alpha, 0, 255);
    int parts[4] = {a, c.b, c.g, c.r};
    std::string out(8, '0');
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = HEX[(parts[i] >> 4) & 15];
        out[2 * i + 1] = HEX[parts[i] & 15];
    }
    return out;
}

// True for a colour whose channels differ by less than 20 and which is also very light or very
// dark. (250, 250, 245) and (30, 30, 30) qualify; mid grey (128, 128, 128) does not. A missing
// colour is not neutral, so such polygons are filled.
bool is_neutral(std::optional<Rgb> color) {
    if (!color) return false;
    int hi = std::max({color->r, color->g, color->b});
    int lo = std::min({color->r, color->g, color->b});
    return hi - lo < 20 && (lo > 200 || hi < 60);
}

std::string coords(std::span<const Point> pts, const Converter& conv) {
    KmlOptions opt;
    // append_coords uses only the converter, so default options are enough here.
    Writer w(conv, opt);
    std::string out;
    w.append_coords(out, pts);
    return out;
}

// Escapes text for element content. Quotes pass unchanged, so the result is not fit for an
// attribute value.
std::string xml_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                default:
                    // XML 1.0 allows only tab, line feed and carriage return below U+0020.
                    if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        std::size_t len = utf8_sequence_length(s, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
            ++i;
            continue;
        }
        // XML forbids the noncharacters U+FFFE and U+FFFF.
        std::string_view seq = s.substr(i, len);
        if (seq != "\xEF\xBF\xBE" && seq != "\xEF\xBF\xBF") out.append(seq);
        i += len;
    }
    return out;
}

}  // namespace detail

// Expects simplify_tol and tile_size in metres and returns them in degrees, so it must be applied
// only once. At latitude 60 the cosine is 0.5 and its root 0.7071, making a degree about 78,715 m;
// a tile of 1000 m becomes about 0.0127 degrees. Clamping to 89 degrees keeps the divisor well
// above zero near the poles.
KmlOptions kml_options_for_degrees(KmlOptions o, double latitude_deg) {
    // One degree of latitude is about 111.32 km; a degree of longitude shrinks with cos(lat).
    // The geometric mean of the two serves as the one scale for tiles and tolerances.
    constexpr double M_PER_DEG = 111320.0;
    double c = pmath::cos(std::clamp(latitude_deg, -89.0, 89.0) * std::numbers::pi / 180.0);
    double m_per_deg = M_PER_DEG * std::sqrt(std::max(c, 1e-6));
    o.simplify_tol /= m_per_deg;
    o.tile_size /= m_per_deg;
    o.metres_per_unit = m_per_deg;
    return o;
}

// Throws ValueError when no kept feature has a coordinate, which covers an empty list and a
// drawing of nothing but text when text is left out. The pointers and layer names gathered here
// refer to the caller's features, which must stay in place during the call.
std::string build_kml(std::span<const Feature> features, const Converter& conv, const KmlOptions& opt) {
    std::vector<const Feature*> kept;
    kept.reserve(features.size());
    std::optional<Box> ext;
    for (const Feature& f : features) {
        if (f.kind == Kind::text && !opt.include_text) continue;
        kept.push_back(&f);
        // A feature without coordinates stays in the list but adds nothing to the extent, as it
        // has no box.
        if (f.coords.empty()) continue;
        Box b = bbox(f.coords);
        if (!ext) {
            ext = b;
        } else {
            ext->xmin = std::min(ext->xmin, b.xmin);
            ext->ymin = std::min(ext->ymin, b.ymin);
            ext->xmax = std::max(ext->xmax, b.xmax);
            ext->ymax = std::max(ext->ymax, b.ymax);
        }
    }
    if (!ext) throw ValueError("Không có đối tượng nào để xuất.");

    // Layers in plain byte order of their UTF-8 names, which is code-point order.
    std::map<std::string_view, std::vector<const Feature*>> layers;
    for (const Feature* f : kept) layers[f->layer].push_back(f);

    Writer w(conv, opt);
    const double ts = opt.tile_size;
    std::string folders;
    for (auto& [name, group] : layers) {
        std::vector<const Feature*> visible;
        std::map<std::pair<long long, long long>, std::vector<const Feature*>> tiles;
        for (const Feature* f : group) {
            // A feature smaller than a tile both ways goes to the tile holding its box centre;
            // larger ones are always shown. With ts 1000 and xmin 0, a box from 2300 to 2500 has
            // its centre at 2400 and lands in column 2. A tile size of 0 turns tiling off.
            if (ts != 0.0 && !f->coords.empty()) {
                Box b = bbox(f->coords);
                if (std::max(b.xmax - b.xmin, b.ymax - b.ymin) < ts) {
                    double cx = (b.xmin + b.xmax) / 2.0;
                    double cy = (b.ymin + b.ymax) / 2.0;
                    double tx = std::floor((cx - ext->xmin) / ts);
                    double ty = std::floor((cy - ext->ymin) / ts);
                    // Converting a NaN or an out-of-range double to long long is undefined, so
                    // features with such tile numbers are treated as always visible.
                    if (std::isfinite(tx) && std::isfinite(ty) && std::abs(tx) < 1e15 && std::abs(ty) < 1e15) {
                        tiles[{static_cast<long long>(tx), static_cast<long long>(ty)}].push_back(f);
                        continue;
                    }
                }
            }
            visible.push_back(f);
        }
        std::string content = w.placemarks(visible);
        for (auto& [key, members] : tiles) {
            std::string pm = w.placemarks(members);
            if (pm.empty()) continue;
            auto [tx, ty] = key;
            // The region is the tile widened by half a tile on each side. Column 2 with ts 1000
            // spans 1500 to 3500: a member's centre lies in 2000 to 3000 and its half-width is
            // under 500, so it cannot stick out.
            double x0 = ext->xmin + double(tx) * ts - ts / 2.0;
            double y0 = ext->ymin + double(ty) * ts - ts / 2.0;
            double lons[4], lats[4];
            Point corners[4] = {{x0, y0}, {x0 + 2 * ts, y0}, {x0, y0 + 2 * ts}, {x0 + 2 * ts, y0 + 2 * ts}};
            // All four corners are converted because a rectangle in the drawing's grid is
            // generally not aligned with the meridians. The extremes of the four then give the
            // box.
            for (int i = 0; i < 4; ++i) std::tie(lons[i], lats[i]) = to_lonlat(conv, corners[i]);
            content += "<Folder><name>Ô " + std::to_string(tx) + "-" + std::to_string(ty) +
                       "</name><Region><LatLonAltBox><north>";
            append_fixed(content, *std::max_element(lats, lats + 4), 7);
            content += "</north><south>";
            append_fixed(content, *std::min_element(lats, lats + 4), 7);
            content += "</south><east>";
            append_fixed(content, *std::max_element(lons, lons + 4), 7);
            content += "</east><west>";
            append_fixed(content, *std::min_element(lons, lons + 4), 7);
            // The folder loads once its region covers lod_pixels on the screen; -1 sets no upper
            // limit, so it stays when zooming in further.
            content += "</west></LatLonAltBox><Lod><minLodPixels>" + std::to_string(opt.lod_pixels) +
                       "</minLodPixels><maxLodPixels>-1</maxLodPixels></Lod></Region>";
            content += pm;
            content += "</Folder>";
        }
        if (content.empty()) continue;
        folders += "<Folder><name>";
        folders += detail::xml_text(name);
        folders += "</name>";
        folders += content;
        folders += "</Folder>";
    }

    auto [clon, clat] = to_lonlat(conv, Point{(ext->xmin + ext->xmax) / 2.0, (ext->ymin + ext->ymax) / 2.0});
    double span = std::max(ext->xmax - ext->xmin, ext->ymax - ext->ymin);
    std::string doc;
    doc.reserve(folders.size() + w.styles().size() + 512);
    doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><name>";
    doc += detail::xml_text(opt.title);
    doc += "</name><open>1</open><LookAt><longitude>";
    append_fixed(doc, clon, 7);
    doc += "</longitude><latitude>";
    append_fixed(doc, clat, 7);
    doc += "</latitude><altitude>0</altitude><heading>0</heading><tilt>0</tilt><range>";
    // The camera distance is in metres, hence metres_per_unit: a span of 5000 units of one metre
    // gives 8000. For drawings in degrees kml_options_for_degrees supplies the factor.
    append_fixed(doc, 1.6 * span * opt.metres_per_unit, 0);
    doc += "</range></LookAt>";
    // Read only after every placemarks() call above, or styles the folders refer to would be
    // absent.
    doc += w.styles();
    doc += folders;
    doc += "</Document></kml>";
    return doc;
}

namespace {

bool ends_with_kmz(const std::filesystem::path& path) {
    return lower_ascii(platform::path_to_utf8(path.extension())) == ".kmz";
}

// The archive is built in memory and written by one atomic write, so that every failure of
// the file itself (disk full, size limit, no permission) is ours to describe in the user's
// words rather than libzip's English; in memory only a lack of memory can fail.
std::string kmz_bytes(std::string_view kml) {
    const Error failed("Không tạo được file KMZ (không đủ bộ nhớ).");
    zip_error_t error;
    zip_error_init(&error);
    // An empty buffer source that grows as libzip writes the archive into it.
    zip_source_t* store = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* za = store ? zip_open_from_source(store, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (za == nullptr) {
        // A failed open leaves the source with the caller, so it is released here.
        if (store) zip_source_free(store);
        throw failed;
    }
    zip_source_keep(store);  // read back below, after zip_close is done with it
    // The last argument 0 leaves the text with the caller. libzip reads it no earlier than
    // zip_close, so kml must stay valid until then.
    zip_source_t* doc = zip_source_buffer(za, kml.data(), kml.size(), 0);
    const zip_int64_t idx = doc ? zip_file_add(za, "doc.kml", doc, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
        // zip_file_add takes over doc only when it succeeds; after a failure it must be freed
        // here.
        if (doc) zip_source_free(doc);
        zip_discard(za);
        zip_source_free(store);
        throw failed;
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 6);
    if (zip_close(za) != 0) {
        // A failed zip_close leaves the archive open, so it still has to be discarded. The
        // reference gained by zip_source_keep is then released separately.
        zip_discard(za);
        zip_source_free(store);
        throw failed;
    }
    std::string out;
    bool ok = zip_source_open(store) == 0;
    if (ok) {
        // Seeking to the end yields the archive's size, and the read must return exactly that many
        // bytes; a short read counts as failure.
        ok = zip_source_seek(store, 0, SEEK_END) == 0;
        const zip_int64_t size = ok ? zip_source_tell(store) : -1;
        ok = size >= 0 && zip_source_seek(store, 0, SEEK_SET) == 0;
        if (ok) {
            out.resize(static_cast<std::size_t>(size));
            ok = zip_source_read(store, out.data(), static_cast<zip_uint64_t>(size)) == size;
        }
        zip_source_close(store);
    }
    zip_source_free(store);
    if (!ok) throw failed;
    return out;
}

}  // namespace

// The extension alone picks the format, in any letter case. The whole archive is built before the
// file is touched, so running out of memory while zipping leaves an existing file as it was.
void save(const std::filesystem::path& path, std::string_view kml) {
    if (ends_with_kmz(path)) {
        write_file_atomic(path, kmz_bytes(kml));
    } else {
        write_file_atomic(path, kml);
    }
}

}  // namespace dovivi
