/*
 * Reads and writes the header that precedes the raw elements of an NPY array. parse checks the
 * magic and the version, finds the header's length, lets HeaderParser turn the dictionary text
 * into type and shape, and then compares the shape with the bytes that remain. The Array it
 * returns views the caller's bytes, which must outlive it. header does the reverse for version
 * 1.0, and the caller puts the elements after it. Each failure goes through bad, which throws an
 * Error naming the member.
 */
#include "core/store/npy.hpp"

#include <limits>

#include "core/model/byte_reader.hpp"
#include "core/model/error.hpp"

namespace dovivi::npy {

namespace {

constexpr std::string_view MAGIC = "\x93NUMPY";
// The format's writers leave room in the header for the first dimension to grow to this many
// digits, then align the data.
constexpr std::size_t GROWTH_AXIS_MAX_DIGITS = 21;
constexpr std::size_t ARRAY_ALIGN = 64;
// No member of ours comes near this; a larger dimension is damage, and the bound keeps
// the element count far from overflow.
constexpr std::uint64_t MAX_DIM = std::uint64_t{1} << 48;

[[noreturn]] void bad(std::string_view member, std::string_view why) {
    throw Error("File .ztd bị hỏng: thành phần " + std::string(member) + " " + std::string(why) + ".");
}

// A reader of the header's dictionary literal: {'descr': ..., 'fortran_order': ..., 'shape': (...), }
class HeaderParser {
  public:
    HeaderParser(std::string_view text, std::string_view member) : m_s(text), m_member(member) {}

    // Takes the three keys in any order, each exactly once: a repeated key finds its flag already
    // set, falls to the last branch and fails like an unknown one.
    Array parse() {
        Array a;
        bool have_descr = false, have_order = false, have_shape = false;
        expect('{');
        while (true) {
            skip_ws();
            if (peek() == '}') break;
            std::string key = quoted();
            expect(':');
            skip_ws();
            if (key == "descr" && !have_descr) {
                std::string d = quoted();
                if (d == "|u1")
                    a.dtype = Dtype::u1;
                else if (d == "<i4")
                    a.dtype = Dtype::i4;
                else if (d == "<f4")
                    a.dtype = Dtype::f4;
                else if (d == "<f8")
                    a.dtype = Dtype::f8;
                else
                    bad(m_member, "có kiểu dữ liệu " + printable(d) + " không được hỗ trợ");
                have_descr = true;
            } else if (key == "fortran_order" && !have_order) {
                if (word("True")) bad(m_member, "lưu theo thứ tự cột (fortran_order), không được hỗ trợ");
                if (!word("False")) fail();
                have_order = true;
            } else if (key == "shape" && !have_shape) {
                shape(a);
                have_shape = true;
            } else {
                fail();
            }
            skip_ws();
            // A comma may stand before the closing brace, since the loop goes back to the test for
            // it.
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            skip_ws();
            if (peek() != '}') fail();
        }
        ++m_pos;
        skip_ws();
        if (m_pos != m_s.size() || !have_descr || !have_order || !have_shape) fail();
        return a;
    }

  private:
    [[noreturn]] void fail() { bad(m_member, "có phần đầu mảng NPY không đọc được"); }

    // Quotes a type name from the file in the message only if it is at most 16 visible ASCII
    // characters; otherwise a general word stands in for it.
    static std::string printable(const std::string& d) {
        if (d.size() > 16) return "lạ";
        for (char c : d)
            if (c < 0x21 || c > 0x7E) return "lạ";
        return "'" + d + "'";
    }

    // The end of the text reads as a zero byte, which matches none of the characters the parser
    // looks for, so a header that stops early ends in fail.
    char peek() const { return m_pos < m_s.size() ? m_s[m_pos] : '\0'; }
    void skip_ws() {
        while (m_pos < m_s.size() &&
               (m_s[m_pos] == ' ' || m_s[m_pos] == '\t' || m_s[m_pos] == '\n' || m_s[m_pos] == '\r'))
            ++m_pos;
    }
    void expect(char c) {
        skip_ws();
        if (peek() != c) fail();
        ++m_pos;
    }
    bool word(std::string_view w) {
        if (m_s.substr(m_pos, w.size()) != w) return false;
        m_pos += w.size();
        return true;
    }
    // Takes either quote character and needs the same one to close. Text with a backslash is
    // refused, so no escapes have to be decoded.
    std::string quoted() {
        skip_ws();
        char q = peek();
        if (q != '\'' && q != '"') fail();
        std::size_t end = m_s.find(q, m_pos + 1);
        if (end == std::string_view::npos) fail();
        std::string v(m_s.substr(m_pos + 1, end - m_pos - 1));
        if (v.find('\\') != std::string::npos) fail();
        m_pos = end + 1;
        return v;
    }
    std::uint64_t number() {
        skip_ws();
        std::uint64_t v = 0;
        std::size_t start = m_pos;
        while (m_pos < m_s.size() && m_s[m_pos] >= '0' && m_s[m_pos] <= '9') {
            v = v * 10 + static_cast<std::uint64_t>(m_s[m_pos] - '0');
            // Tested after each digit: v is at most 2^48 before the next multiplication by ten, so
            // it cannot wrap however many digits follow.
            if (v > MAX_DIM) bad(m_member, "có kích thước mảng vô lý");
            ++m_pos;
        }
        if (m_pos == start) fail();
        return v;
    }
    void shape(Array& a) {
        expect('(');
        std::uint64_t dims[3];
        int n = 0;
        bool comma_after_last = false;
        while (true) {
            skip_ws();
            if (peek() == ')') break;
            // dims has room for three, and this test comes before the write, so a fourth dimension
            // is never stored. A third is read and then refused below.
            if (n == 3) bad(m_member, "có quá nhiều chiều");
            dims[n++] = number();
            skip_ws();
            comma_after_last = peek() == ',';
            if (comma_after_last)
                ++m_pos;
            else if (peek() != ')')
                fail();
        }
        ++m_pos;
        if (n == 1 && !comma_after_last) fail();  // "(5)" is a number, not a shape
        if (n > 2) bad(m_member, "có quá nhiều chiều");
        a.ndim = n;
        // Missing dimensions become 1, so (5,) has the shape 5 by 1 and the count 5, and () has
        // the count 1.
        a.shape = {n > 0 ? dims[0] : 1, n > 1 ? dims[1] : 1};
        // MAX_DIM squared would overflow: bound the product through the divide.
        if (a.shape[1] != 0 && a.shape[0] > std::numeric_limits<std::uint64_t>::max() / 8 / a.shape[1])
            bad(m_member, "có kích thước mảng vô lý");
        a.count = a.shape[0] * a.shape[1];
    }

    std::string_view m_s;
    std::string_view m_member;
    std::size_t m_pos = 0;
};

}  // namespace

std::size_t item_size(Dtype t) {
    switch (t) {
        case Dtype::u1:
            return 1;
        case Dtype::i4:
            return 4;
        case Dtype::f4:
            return 4;
        case Dtype::f8:
            return 8;
    }
    return 1;
}

std::string_view descr(Dtype t) {
    switch (t) {
        case Dtype::u1:
            return "|u1";
        case Dtype::i4:
            return "<i4";
        case Dtype::f4:
            return "<f4";
        case Dtype::f8:
            return "<f8";
    }
    return "|u1";
}

Array parse(std::string_view bytes, std::string_view member) {
    const ByteReader r(bytes);
    // Ten bytes cover the magic (6), the version (2) and the two-byte header length of version 1;
    // the later versions have a four-byte length and are tested again below.
    if (!r.has(0, 10) || bytes.substr(0, 6) != MAGIC) bad(member, "không phải mảng NPY");
    const unsigned major = r.u8(6);
    std::size_t start = 0;
    std::uint64_t hlen = 0;
    if (major == 1) {
        hlen = r.u16(8);
        start = 10;
    } else if (major == 2 || major == 3) {
        if (!r.has(8, 4)) bad(member, "không phải mảng NPY");
        hlen = r.u32(8);
        start = 12;
    } else {
        bad(member, "dùng phiên bản NPY " + std::to_string(major) + " không được hỗ trợ");
    }
    // start is at most bytes.size() here, so the subtraction cannot wrap, whereas start + hlen
    // might where size_t is narrow.
    if (hlen > bytes.size() - start) bad(member, "bị cắt cụt");
    Array a = HeaderParser(bytes.substr(start, static_cast<std::size_t>(hlen)), member).parse();
    a.data = bytes.substr(start + static_cast<std::size_t>(hlen));
    // Dividing the data length avoids multiplying a count taken from the file. The remainder is
    // tested as well, because 17 bytes of f8 would otherwise pass as two elements.
    if (a.data.size() / item_size(a.dtype) != a.count || a.data.size() % item_size(a.dtype) != 0)
        bad(member, "có kích thước không khớp với dữ liệu");
    return a;
}

std::string header(Dtype t, std::uint64_t rows, std::uint64_t cols) {
    std::string rows_text = std::to_string(rows);
    std::string dict = "{'descr': '";
    dict += descr(t);
    dict += "', 'fortran_order': False, 'shape': (" + rows_text;
    // One dimension needs the comma, as in (5,), because (5) is just a number and HeaderParser
    // refuses it.
    dict += cols == 0 ? std::string(",") : ", " + std::to_string(cols);
    dict += "), }";
    if (rows_text.size() < GROWTH_AXIS_MAX_DIGITS) dict.append(GROWTH_AXIS_MAX_DIGITS - rows_text.size(), ' ');
    // The 4 stands for the version and length bytes, the 1 for the line feed. A |u1 column of 5
    // rows has a dict of 77 bytes with its growth room: 88 in all, so 40 spaces bring the header
    // to 128. A length that is already a multiple of 64 gets 64 more.
    std::size_t pad = ARRAY_ALIGN - (MAGIC.size() + 4 + dict.size() + 1) % ARRAY_ALIGN;
    std::size_t hlen = dict.size() + pad + 1;
    std::string out(MAGIC);
    out += '\x01';
    out += '\x00';
    // The length is stored low byte first and counts the dict, the padding and the line feed, but
    // not the ten bytes before them.
    out += static_cast<char>(hlen & 0xFF);
    out += static_cast<char>((hlen >> 8) & 0xFF);
    out += dict;
    out.append(pad, ' ');
    out += '\n';
    return out;
}

}  // namespace dovivi::npy
