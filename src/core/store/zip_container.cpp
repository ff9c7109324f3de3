/*
 * Reads and writes ZIP archives held in memory, including the ZIP64 fields for large values. For
 * reading, read_directory finds the end record at the tail, works back to the central directory
 * and turns it into Entry values; find picks one by name, and extract follows its offset to the
 * local header, then inflates and verifies the data. For writing, each Writer::add appends a local
 * header and deflated data to one growing buffer and notes an Entry; finish writes those entries
 * as the directory, so it comes after the last add. Sizes and offsets from an archive are checked
 * before they are used to allocate or index.
 */
#include "core/store/zip_container.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/model/byte_reader.hpp"
#include "core/model/error.hpp"
#include "core/platform/memory_hint.hpp"

namespace dovivi::zip {

namespace {

// Signatures as little-endian numbers: 0x04034b50 is stored as the bytes 50 4B 03 04, "PK" and two
// more.
constexpr std::uint32_t SIG_LOCAL = 0x04034b50;
constexpr std::uint32_t SIG_CENTRAL = 0x02014b50;
constexpr std::uint32_t SIG_END = 0x06054b50;
constexpr std::uint32_t SIG_END64 = 0x06064b50;
constexpr std::uint32_t SIG_LOCATOR64 = 0x07064b50;
// Lengths of the fixed parts only; names, extra fields and comments follow them and are added
// separately.
constexpr std::size_t LOCAL_LEN = 30;
constexpr std::size_t CENTRAL_LEN = 46;
constexpr std::size_t END_LEN = 22;
constexpr std::size_t LOCATOR64_LEN = 20;
constexpr std::size_t END64_LEN = 56;
constexpr std::size_t MAX_COMMENT = 0xFFFF;
// In a 32-bit size or offset field this value means "see the ZIP64 field", so a real value equal
// to it must go there too.
constexpr std::uint32_t MAX32 = 0xFFFFFFFF;
// Deflate cannot expand data by more than about 1032 to 1 (258-byte matches in 2-bit codes),
// so a declared size beyond that is a lie we must not allocate for.
constexpr std::uint64_t MAX_INFLATE_RATIO = 1032;
// 1980-01-01 00:00, the earliest DOS date: members carry no meaningful time.
constexpr std::uint16_t DOS_DATE = (0 << 9) | (1 << 5) | 1;
constexpr std::uint16_t DOS_TIME = 0;

const char* const NOT_ZIP = "File .ztd không phải là tệp ZIP hợp lệ.";

// Little-endian, and only the low 16 bits of v are kept: 0x1234 is appended as 34 12. put32 and
// put64 build on this, low half first.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}
// Overwrites four bytes that are already in the buffer; at + 4 must not pass its end.
void patch32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

[[noreturn]] void damaged_member(std::string_view name, std::string_view why) {
    throw Error("File .ztd bị hỏng: thành phần " + std::string(name) + " " + std::string(why) + ".");
}

// Applies a ZIP64 extended-information field to the values saturated in the fixed fields.
void apply_zip64(std::string_view extra, Entry& e, bool need_size, bool need_csize, bool need_offset) {
    // Walks the extra fields, each a 2-byte id, a 2-byte length and that many bytes, until it
    // meets the ZIP64 one. Other ids are stepped over.
    const ByteReader x(extra);
    std::size_t pos = 0;
    while (pos + 4 <= extra.size()) {
        std::uint16_t id = x.u16(pos);
        std::size_t len = x.u16(pos + 2);
        pos += 4;
        if (len > extra.size() - pos) break;  // a ragged tail of extra fields carries nothing we need
        if (id == 0x0001) {
            std::size_t p = pos;
            std::size_t left = len;
            // Takes the next 8 bytes of the field. It holds values only for the saturated fixed
            // fields, packed without gaps in the order size, compressed size, offset. If only the
            // offset is saturated, it is therefore the first value, not the third, and the calls
            // below must keep this order.
            auto take = [&](std::uint64_t& v) {
                if (left < 8) throw Error("File .ztd bị hỏng: mục lục ZIP không đúng.");
                v = x.u64(p);
                p += 8;
                left -= 8;
            };
            if (need_size) take(e.size);
            if (need_csize) take(e.compressed_size);
            if (need_offset) take(e.local_offset);
            return;
        }
        pos += len;
    }
    // A fixed field said its value is in a ZIP64 field, but none was found, so the entry has no
    // usable size or offset.
    if (need_size || need_csize || need_offset) throw Error("File .ztd bị hỏng: mục lục ZIP không đúng.");
}

}  // namespace

std::vector<Entry> read_directory(std::uint64_t archive_size, const RangeReader& at) {
    if (archive_size < END_LEN) throw Error(NOT_ZIP);
    // The end record is followed by a comment of at most 65535 bytes, so it must start within the
    // last 22 + 65535 = 65557 bytes. A shorter archive is fetched whole.
    std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(archive_size, END_LEN + MAX_COMMENT));
    std::uint64_t tail_start = archive_size - tail_len;
    std::string tail(at(tail_start, tail_len));
    if (tail.size() != tail_len) throw Error(NOT_ZIP);
    const ByteReader t(tail);

    // The end record is the last signature whose comment reaches no further than the file.
    std::size_t end_pos = std::string::npos;
    // Scans backwards from the last place where a whole record fits; for a 22-byte archive that is
    // only i = 0. The comment test skips signature bytes that happen to occur within other data
    // and whose "comment" would run past the end.
    for (std::size_t i = tail_len - END_LEN + 1; i-- > 0;) {
        if (t.u32(i) == SIG_END && i + END_LEN + t.u16(i + 20) <= tail_len) {
            end_pos = i;
            break;
        }
    }
    if (end_pos == std::string::npos) throw Error(NOT_ZIP);
    std::uint64_t count = t.u16(end_pos + 10);
    std::uint64_t cd_size = t.u32(end_pos + 12);
    std::uint64_t cd_offset = t.u32(end_pos + 16);
    std::uint64_t end_abs = tail_start + end_pos;
    std::uint64_t dir_end = end_abs;  // where the central directory must stop

    // A ZIP64 archive has a 20-byte locator right before the end record. When it is there, the
    // 64-bit record replaces count, size and offset together, whether or not the short fields are
    // saturated.
    if (end_abs >= LOCATOR64_LEN) {
        std::string loc(at(end_abs - LOCATOR64_LEN, LOCATOR64_LEN));
        const ByteReader l(loc);
        if (loc.size() == LOCATOR64_LEN && l.u32(0) == SIG_LOCATOR64) {
            std::uint64_t end64_at = l.u64(8);
            if (l.u32(16) > 1) throw Error("File .ztd bị hỏng: tệp ZIP nhiều phần không được hỗ trợ.");
            // Archives with data before them shift every offset: the record sits just before the locator.
            std::uint64_t end64_abs = end_abs - LOCATOR64_LEN - END64_LEN;
            // The unsigned subtraction above wraps when there is no room for both records, so its
            // result must not be used before this test.
            if (end_abs < LOCATOR64_LEN + END64_LEN) throw Error(NOT_ZIP);
            std::string rec(at(end64_abs, END64_LEN));
            auto is_end64 = [](std::string_view r) {
                return r.size() == END64_LEN && ByteReader(r).u32(0) == SIG_END64;
            };
            if (!is_end64(rec)) {
                // The record is not directly before the locator, so try the offset the locator
                // states. That offset is taken as it stands, without allowing for prepended bytes.
                rec = std::string(at(end64_at, END64_LEN));
                if (!is_end64(rec)) throw Error(NOT_ZIP);
                end64_abs = end64_at;
            }
            const ByteReader r(rec);
            count = r.u64(32);
            cd_size = r.u64(40);
            cd_offset = r.u64(48);
            dir_end = end64_abs;
        }
    }
    if (cd_size > dir_end) throw Error(NOT_ZIP);
    // The directory is located by where it ends, not by its stated offset. If it ends at 978 and
    // is 100 bytes long, it starts at 878; a stated offset of 778 then means 100 bytes were
    // prepended, and shift is added to each member's offset below.
    std::uint64_t cd_start = dir_end - cd_size;
    if (cd_offset > cd_start) throw Error(NOT_ZIP);
    std::uint64_t shift = cd_start - cd_offset;  // bytes prepended to the archive, usually none
    // Each entry takes at least 46 bytes, so a 460-byte directory can hold no more than 10. This
    // keeps a false count from driving the reserve below.
    if (count > cd_size / CENTRAL_LEN) throw Error("File .ztd bị hỏng: mục lục ZIP không đúng.");
    if (cd_size > std::numeric_limits<std::size_t>::max()) throw Error(NOT_ZIP);

    std::string dir(at(cd_start, static_cast<std::size_t>(cd_size)));
    if (dir.size() != cd_size) throw Error(NOT_ZIP);
    const ByteReader d(dir);
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::size_t pos = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        // pos never passes dir.size(), because the length test below covers everything it is
        // advanced by; the subtraction therefore cannot wrap.
        if (dir.size() - pos < CENTRAL_LEN || d.u32(pos) != SIG_CENTRAL)
            throw Error("File .ztd bị hỏng: mục lục ZIP không đúng.");
        const ByteReader h = d.sub(pos, CENTRAL_LEN);
        std::size_t name_len = h.u16(28);
        std::size_t extra_len = h.u16(30);
        std::size_t comment_len = h.u16(32);
        // The three lengths are 16-bit values, so their sum cannot overflow.
        if (dir.size() - pos - CENTRAL_LEN < name_len + extra_len + comment_len)
            throw Error("File .ztd bị hỏng: mục lục ZIP không đúng.");
        Entry e;
        e.flags = h.u16(8);
        e.method = h.u16(10);
        e.crc = h.u32(16);
        e.compressed_size = h.u32(20);
        e.size = h.u32(24);
        e.local_offset = h.u32(42);
        e.name = d.bytes(pos + CENTRAL_LEN, name_len);
        std::string_view extra = d.bytes(pos + CENTRAL_LEN + name_len, extra_len);
        // Each saturated field is noted before apply_zip64 overwrites it, since the set of them
        // decides how the extra field is laid out.
        bool need_size = e.size == MAX32, need_csize = e.compressed_size == MAX32, need_off = e.local_offset == MAX32;
        if (need_size || need_csize || need_off) apply_zip64(extra, e, need_size, need_csize, need_off);
        // The offset may be any 64-bit value from the ZIP64 field; adding shift must not wrap it
        // round to a small one that looks valid.
        if (e.local_offset > std::numeric_limits<std::uint64_t>::max() - shift)
            throw Error("File .ztd bị hỏng: mục lục ZIP không đúng.");
        e.local_offset += shift;
        entries.push_back(std::move(e));
        pos += CENTRAL_LEN + name_len + extra_len + comment_len;
    }
    return entries;
}

std::vector<Entry> read_directory(std::string_view archive) {
    return read_directory(archive.size(), [archive](std::uint64_t offset, std::size_t len) -> std::string_view {
        // substr throws for an offset beyond the end, while a RangeReader must return nothing
        // there. A length reaching past the end is cut by substr itself, and read_directory
        // notices by the size.
        if (offset >= archive.size()) return {};
        return archive.substr(static_cast<std::size_t>(offset), len);
    });
}

// Searches from the back, so the later of two members with the same name wins. The pointer refers
// into entries and lasts only as long as that vector stays unchanged.
const Entry* find(const std::vector<Entry>& entries, std::string_view name) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

void check_size(const Entry& e) {
    if (e.method == 0) {
        if (e.size != e.compressed_size) damaged_member(e.name, "có kích thước không khớp");
    } else if (e.method == 8) {
        // The division comes first so that the multiplication cannot overflow. The extra 1024
        // bytes leave room for tiny members: 10 compressed bytes may declare up to 10 × 1032 +
        // 1024 = 11344.
        if (e.compressed_size > (std::numeric_limits<std::uint64_t>::max() - 1024) / MAX_INFLATE_RATIO ||
            e.size > e.compressed_size * MAX_INFLATE_RATIO + 1024)
            damaged_member(e.name, "khai báo kích thước vô lý");
    } else {
        damaged_member(e.name, "dùng kiểu nén không hỗ trợ");
    }
    if (e.size > std::numeric_limits<std::size_t>::max() / 2) damaged_member(e.name, "quá lớn");
}

Buffer extract(std::string_view archive, const Entry& e) {
    if (e.flags & 0x1) damaged_member(e.name, "được mã hoá");
    // The offset is compared first, so that the subtraction after it cannot wrap.
    if (e.local_offset > archive.size() || archive.size() - e.local_offset < LOCAL_LEN)
        damaged_member(e.name, "nằm ngoài tệp");
    const ByteReader h = ByteReader(archive).sub(static_cast<std::size_t>(e.local_offset), LOCAL_LEN);
    if (h.u32(0) != SIG_LOCAL) damaged_member(e.name, "có phần đầu không đúng");
    // The name and extra lengths are read from the local header, because its extra field may
    // differ in length from the one in the directory. Sizes, method and CRC come from the Entry.
    std::uint64_t data_at = e.local_offset + LOCAL_LEN + h.u16(26) + h.u16(28);
    if (data_at > archive.size() || archive.size() - data_at < e.compressed_size) damaged_member(e.name, "bị cắt cụt");
    std::string_view in =
        archive.substr(static_cast<std::size_t>(data_at), static_cast<std::size_t>(e.compressed_size));

    Buffer out;
    // Must come before the allocation below, which relies on the declared size being plausible for
    // the compressed data.
    check_size(e);
    out.size = static_cast<std::size_t>(e.size);
    // An empty member still gets one byte, so data is not null while size is 0.
    out.data.reset(new char[out.size == 0 ? 1 : out.size]);
    detail::advise_huge_pages(out.data.get(), out.size);

    if (e.method == 0) {
        // Copying out.size bytes stays within the input because check_size required equal sizes
        // for stored members.
        if (out.size) std::memcpy(out.data.get(), in.data(), out.size);
    } else {
        // Whole-buffer inflation: the size is known, and this inflater is about twice as fast as zlib's.
        std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> dec(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        // Running out of memory is reported as such, not as a damaged member.
        if (!dec) throw std::bad_alloc();
        std::size_t got = 0;
        auto res = libdeflate_deflate_decompress(dec.get(), in.data(), in.size(), out.data.get(), out.size, &got);
        if (res == LIBDEFLATE_INSUFFICIENT_SPACE) damaged_member(e.name, "dài hơn kích thước khai báo");
        if (res != LIBDEFLATE_SUCCESS) damaged_member(e.name, "có dữ liệu nén hỏng");
        // Because got is passed, the inflater reports success for output shorter than the buffer,
        // so the length has to be compared here. Otherwise the uninitialised rest would be
        // returned.
        if (got != out.size) damaged_member(e.name, "ngắn hơn kích thước khai báo");
    }
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    if (libdeflate_crc32(0, out.data.get(), out.size) != e.crc) damaged_member(e.name, "sai mã kiểm tra CRC");
#endif
    return out;
}

void Writer::add(std::string_view name, std::initializer_list<std::string_view> pieces) {
    // The compressor works on whole buffers: join the pieces unless there is only one.
    std::string_view input;
    if (pieces.size() == 1) {
        input = *pieces.begin();
    } else {
        // Also the path for an empty list, which makes an empty member.
        m_join.clear();
        for (auto piece : pieces) m_join += piece;
        input = m_join;
    }
    Entry e;
    e.name = std::string(name);
    e.method = 8;
    // Taken before the header is appended: the offset is that of the local header, not of the
    // data.
    e.local_offset = m_out.size();
    e.size = input.size();
    e.crc = libdeflate_crc32(0, input.data(), input.size());
    // Made on the first add and reused for later members.
    if (!m_compressor) m_compressor.reset(libdeflate_alloc_compressor(m_level));
    if (!m_compressor) throw Error("Không nén được dữ liệu file .ztd.");
    // The largest output possible for this input. It is needed now because the header, whose form
    // depends on it, is written before the compressed size is known.
    std::size_t bound = libdeflate_deflate_compress_bound(m_compressor.get(), input.size());
    // ZIP64 sizes in the local header only when a size might not fit 32 bits.
    bool zip64 = e.size >= MAX32 || bound >= MAX32;

    put32(m_out, SIG_LOCAL);
    // The ZIP version a reader needs: 4.5 for ZIP64 fields, 2.0 for deflate.
    put16(m_out, zip64 ? 45 : 20);
    put16(m_out, 0);  // member names are ASCII
    put16(m_out, 8);
    put16(m_out, DOS_TIME);
    put16(m_out, DOS_DATE);
    put32(m_out, e.crc);
    std::size_t sizes_at = m_out.size();
    // The compressed size is a placeholder, patched after compression; under ZIP64 both fields
    // hold the marker and the extra field has the values.
    put32(m_out, zip64 ? MAX32 : 0);
    put32(m_out, zip64 ? MAX32 : static_cast<std::uint32_t>(e.size));
    put16(m_out, static_cast<std::uint32_t>(name.size()));
    put16(m_out, zip64 ? 20 : 0);
    m_out += name;
    std::size_t extra_at = m_out.size();
    if (zip64) {
        put16(m_out, 0x0001);
        put16(m_out, 16);
        put64(m_out, e.size);
        put64(m_out, 0);
    }
    std::size_t start = m_out.size();
    // Compresses straight into the archive buffer: it is grown to the upper bound, then cut back
    // to what was written.
    m_out.resize(start + bound);
    std::size_t written =
        libdeflate_deflate_compress(m_compressor.get(), input.data(), input.size(), m_out.data() + start, bound);
    if (written == 0) throw Error("Không nén được dữ liệu file .ztd.");
    m_out.resize(start + written);
    e.compressed_size = written;
    if (zip64) {
        std::string v;
        put64(v, e.compressed_size);
        // Skips the field's 4-byte header and the 8-byte size, 12 bytes in all, to fill in the
        // compressed size. It replaces 8 bytes with 8, so the data after it does not move.
        m_out.replace(extra_at + 12, 8, v);
    } else {
        patch32(m_out, sizes_at, static_cast<std::uint32_t>(e.compressed_size));
    }
    m_entries.push_back(std::move(e));
}

// Defined here because the header only forward-declares the compressor type.
void Writer::FreeCompressor::operator()(libdeflate_compressor* c) const {
    libdeflate_free_compressor(c);
}

std::string Writer::finish() {
    std::uint64_t cd_offset = m_out.size();
    for (const Entry& e : m_entries) {
        bool big_size = e.size >= MAX32, big_csize = e.compressed_size >= MAX32, big_off = e.local_offset >= MAX32;
        std::string extra;
        if (big_size || big_csize || big_off) {
            put16(extra, 0x0001);
            // Eight bytes per value that does not fit. If only the offset is too large, the length
            // is 8 and the whole field takes 12 bytes.
            put16(extra, 8u * (big_size + big_csize + big_off));
            // Size comes before compressed size here, the reverse of their order in the fixed
            // header below. apply_zip64 reads them in this order.
            if (big_size) put64(extra, e.size);
            if (big_csize) put64(extra, e.compressed_size);
            if (big_off) put64(extra, e.local_offset);
        }
        bool z64 = !extra.empty();
        put32(m_out, SIG_CENTRAL);
        put16(m_out, (3 << 8) | (z64 ? 45 : 20));  // made on Unix, so the permissions below apply
        put16(m_out, z64 ? 45 : 20);
        put16(m_out, 0x0800);
        put16(m_out, e.method);
        put16(m_out, DOS_TIME);
        put16(m_out, DOS_DATE);
        put32(m_out, e.crc);
        put32(m_out, big_csize ? MAX32 : static_cast<std::uint32_t>(e.compressed_size));
        put32(m_out, big_size ? MAX32 : static_cast<std::uint32_t>(e.size));
        put16(m_out, static_cast<std::uint32_t>(e.name.size()));
        put16(m_out, static_cast<std::uint32_t>(extra.size()));
        put16(m_out, 0);
        put16(m_out, 0);
        put16(m_out, 0);
        put32(m_out, 0600u << 16);  // rw for the owner, as archives of saved arrays carry
        put32(m_out, big_off ? MAX32 : static_cast<std::uint32_t>(e.local_offset));
        m_out += e.name;
        m_out += extra;
    }
    std::uint64_t cd_size = m_out.size() - cd_offset;
    std::uint64_t count = m_entries.size();
    // A count of 65535 already needs the ZIP64 records, since in the 16-bit field that number is
    // the marker.
    if (count >= 0xFFFF || cd_offset >= MAX32 || cd_size >= MAX32) {
        std::uint64_t end64_at = m_out.size();
        put32(m_out, SIG_END64);
        // The record's length leaves out its own signature and this 8-byte field: 56 - 12 = 44.
        put64(m_out, END64_LEN - 12);
        put16(m_out, (3 << 8) | 45);
        put16(m_out, 45);
        put32(m_out, 0);
        put32(m_out, 0);
        put64(m_out, count);
        put64(m_out, count);
        put64(m_out, cd_size);
        put64(m_out, cd_offset);
        put32(m_out, SIG_LOCATOR64);
        put32(m_out, 0);
        // The locator must directly follow the ZIP64 record and directly precede the end record,
        // where read_directory looks for it.
        put64(m_out, end64_at);
        put32(m_out, 1);
    }
    put32(m_out, SIG_END);
    put16(m_out, 0);
    put16(m_out, 0);
    // Values too large are cut to the marker, which sends readers to the ZIP64 record.
    put16(m_out, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put16(m_out, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put32(m_out, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_size, MAX32)));
    put32(m_out, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_offset, MAX32)));
    put16(m_out, 0);
    m_entries.clear();
    // Hands the buffer itself to the caller, without a copy.
    return std::move(m_out);
}

}  // namespace dovivi::zip
