#pragma once
// The ZIP container of .ztd files, read and written by our own code: reading must be
// bounded by what the archive holds (no allocation beyond its members' justified sizes),
// tolerate ZIP64 extra fields anywhere, and be no slower than inflating the members.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct libdeflate_compressor;

namespace dovivi::zip {

struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;
};

// Uninitialised bytes of a known size (members are overwritten whole by the inflater).
struct Buffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
};

// Fetches `len` bytes at `offset` of the archive; returns fewer (or none) past its end.
using RangeReader = std::function<std::string_view(std::uint64_t offset, std::size_t len)>;

// The central directory's entries. Throws Error when the bytes are no ZIP archive or the
// directory is damaged.
std::vector<Entry> read_directory(std::uint64_t archive_size, const RangeReader& at);
std::vector<Entry> read_directory(std::string_view archive);

// The last entry with this exact name, or null.
const Entry* find(const std::vector<Entry>& entries, std::string_view name);

// Throws Error (naming the member) when its declared size is one its compressed data cannot
// unpack to (deflate expands about 1032 to 1 at most, stored data not at all) or its method is
// unknown: what extract checks before it allocates, for a reader that checks every member first.
void check_size(const Entry& entry);

// The uncompressed bytes of one member, CRC checked. Throws Error (naming the member)
// for an unknown method, encryption, a size the compressed data cannot justify, or damage.
Buffer extract(std::string_view archive, const Entry& entry);

// Writes members one after another into an in-memory archive, deflated.
class Writer {
  public:
    // level: 1 (fastest) to 12 (smallest).
    explicit Writer(int level) : m_level(level) {}
    // One member made of the pieces in order (an array header and its data, without
    // joining them first). Throws Error when compression fails.
    void add(std::string_view name, std::initializer_list<std::string_view> pieces);
    // Appends the central directory; the archive's bytes.
    std::string finish();

  private:
    struct FreeCompressor {
        void operator()(libdeflate_compressor* c) const;
    };
    int m_level;
    std::unique_ptr<libdeflate_compressor, FreeCompressor> m_compressor;
    std::string m_join;
    std::string m_out;
    std::vector<Entry> m_entries;
};

}  // namespace dovivi::zip
