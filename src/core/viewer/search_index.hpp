#pragma once
// The text index behind text search: every scene text lower-cased (and composed, so a text
// typed with combining tone marks matches one with precomposed letters), the same without
// Vietnamese diacritics ("Trần" -> "tran", "đường" -> "duong"), and the tokens of both forms.
// Built once per loaded drawing on the first text or area search; immutable afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model/text.hpp"
#include "core/render/scene.hpp"

namespace dovivi::viewer {

// The code point at s[i] (U+FFFD for a byte that is not UTF-8); i moves past it. i < s.size().
char32_t next_code_point(std::string_view s, std::size_t& i);

// A token is a maximal run of ASCII digits and letters and code points U+00C0 (À) … U+1EF9 (ỹ).
bool is_token_char(char32_t c);
// True when the whole text is one token (and not empty).
bool is_single_token(std::string_view text);
// A floating-point number making up the whole text ("+1.5", "-2e3", ".5", "nan", "inf"), or none.
std::optional<double> parse_double(std::string_view text);

// Lower-cased and composed (NFC); bytes that are not UTF-8 become U+FFFD.
std::string search_lower(std::string_view text);
// A lower-cased text without diacritics: Vietnamese letters to their base letter, đ to d, and
// combining marks dropped; every other character is kept.
std::string search_fold(std::string_view lowered);

// A parcel label "145/499" (or "145 / 499,5"): the first match anywhere in a text.
struct ParcelLabel {
    std::string_view number;  // the parcel number's digits as written (a view into the text)
    double area = 0.0;        // m²
};
// The first parcel label anywhere in text (its number a view into text), or none.
std::optional<ParcelLabel> parse_parcel(std::string_view text);

// A text holding a parcel label, as the index keeps it.
struct ParcelEntry {
    std::uint32_t text;  // text index
    double area;         // m²
};

class TextIndex {
  public:
    // Indexes the texts of a scene; linear in their total length.
    static std::shared_ptr<const TextIndex> build(const Scene& scene);

    TextIndex() = default;
    TextIndex(const TextIndex&) = delete;  // the token table points into the text buffers
    TextIndex& operator=(const TextIndex&) = delete;

    // True when built for this scene's text arrays (a scene with other visible layers shares them).
    bool indexes(const Scene& scene) const {
        return !m_texts.owner_before(scene.texts_ptr()) && !scene.texts_ptr().owner_before(m_texts);
    }
    std::size_t count() const { return m_len.size(); }

    // Text i as the drawing has it (kept here so results are made from one compact buffer).
    std::string_view text(std::size_t i) const { return slice(m_text, m_text_at, i); }
    // Text i lower-cased (search_lower), or also without diacritics (search_fold).
    std::string_view lowered(std::size_t i) const { return slice(m_low, m_low_at, i); }
    std::string_view folded(std::size_t i) const { return slice(m_fold, m_fold_at, i); }
    // Length of text i in code points.
    std::uint32_t length(std::size_t i) const { return m_len[i]; }

    // The texts with a parcel label, ascending, with the label's area.
    std::span<const ParcelEntry> parcels() const { return m_parcels; }
    // The area of text i's parcel label, or none.
    std::optional<double> parcel_area(std::size_t i) const;
    // The parcel number of text i's label (empty when it has none).
    std::string_view parcel_number(std::size_t i) const;

    // The texts holding token among the tokens of their lowered (or folded) form, ascending.
    std::span<const std::uint32_t> with_token(std::string_view token, bool folded) const;

  private:
    static std::string_view slice(const std::string& buf, const std::vector<std::size_t>& at, std::size_t i) {
        return std::string_view(buf).substr(at[i], at[i + 1] - at[i]);
    }

    std::weak_ptr<const SceneTexts> m_texts;  // identity only: a new drawing's arrays never match
    std::string m_text;
    std::vector<std::size_t> m_text_at;
    std::string m_low;
    std::string m_fold;
    std::vector<std::size_t> m_low_at;  // count + 1 offsets
    std::vector<std::size_t> m_fold_at;
    std::vector<std::uint32_t> m_len;
    std::vector<ParcelEntry> m_parcels;
    std::vector<std::pair<std::size_t, std::uint32_t>> m_parcel_number;          // per m_parcels entry: in m_low
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> m_tokens;   // keys point into m_low
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> m_ftokens;  // keys point into m_fold
};

}  // namespace dovivi::viewer
