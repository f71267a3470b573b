/*
 * Reads what a JPEG claims about itself from its marker segments alone, without decoding. There
 * are two walks. walk stops at the first frame header, reads through a callback at explicit
 * offsets, and serves jpeg_picture_size and jpeg_file_picture_size. walk_markers reads every byte
 * in order through memory_bytes or file_bytes and skips the entropy-coded data, so it can also
 * count scans, read components and stop at the first bound passed. check_jpeg and check_jpeg_file
 * wrap walk_markers and add the byte-length bound; jpeg_fits and jpeg_file_fits turn that into a
 * yes or no, with a trace line for a refused JPEG.
 */
#include "picture_size.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "os/debug_output.h"
#include "os/paths.h"

namespace qvs::plyvora {

namespace {

// Start-of-frame markers of every coding process; their header holds the picture's size.
bool is_frame_marker(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Walks the marker segments through `read(offset, count, out)` up to the frame header.
picture_size walk(const std::function<bool(std::uint64_t, std::size_t, std::uint8_t*)>& read) {
    picture_size result;
    std::uint8_t b[8];
    // A JPEG starts with FF D8; anything else leaves jpeg false.
    if (!read(0, 2, b) || b[0] != 0xFF || b[1] != 0xD8) return result;
    result.jpeg = true;
    std::uint64_t at = 2;
    for (;;) {
        // at points at the marker's 0xFF. It moves to the code byte, past any fill 0xFF, then past
        // the code; for example, FF FF E0 at offset 20 leaves at = 23 with marker E0.
        if (!read(at, 2, b) || b[0] != 0xFF) return result;
        std::uint8_t marker = b[1];
        ++at;
        // Fill bytes: any number of 0xFF before the marker.
        while (marker == 0xFF) {
            if (!read(++at, 1, b)) return result;
            marker = b[0];
        }
        ++at;
        // 0x01, the restart markers and a start marker carry no length field, so the next marker
        // follows at once.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;     // no length
        if (marker == 0xD9 || marker == 0xDA || marker == 0x00) return result;  // no frame header before the data
        if (!read(at, 2, b)) return result;
        const std::uint32_t length = (std::uint32_t(b[0]) << 8) | b[1];
        // The length counts its own two bytes, so less than 2 cannot be a segment; at then moves
        // past the whole segment.
        if (length < 2) return result;
        if (is_frame_marker(marker)) {
            // Precision, height, width: a height of 0 (given later in the data) is no claim to trust.
            if (length < 8 || !read(at + 2, 5, b)) return result;
            // b[0] is the one-byte precision; height and width follow as big-endian 16-bit fields.
            result.height = (b[1] << 8) | b[2];
            result.width = (b[3] << 8) | b[4];
            result.read = result.width > 0 && result.height > 0;
            return result;
        }
        at += length;
    }
}

// Bytes of a JPEG in memory, one after another.
class memory_bytes {
public:
    // A null pointer is treated as zero bytes.
    memory_bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(data ? size : 0) {}
    bool next(std::uint8_t& b) {
        if (at_ >= size_) return false;
        b = data_[at_++];
        return true;
    }
    bool skip(std::size_t n) {
        // at_ never exceeds size_, so size_ - at_ cannot wrap.
        if (n > size_ - at_) return false;
        at_ += n;
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Bytes of a JPEG file, read in blocks.
class file_bytes {
public:
    // A failed open leaves file_ null, which opened() reports.
    explicit file_bytes(const std::string& path) : file_(std::fopen(qvs::os::to_native_path(path).c_str(), "rb")) {}
    ~file_bytes() {
        if (file_) std::fclose(file_);
    }
    file_bytes(const file_bytes&) = delete;
    file_bytes& operator=(const file_bytes&) = delete;
    bool opened() const { return file_ != nullptr; }
    // The file's length; the reading position stays at the start.
    std::uint64_t length() {
        // A failed fstat or an empty file gives 0; the file must be open.
        struct stat st {};
        return ::fstat(fileno(file_), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    bool next(std::uint8_t& b) {
        // When the block is used up, the next 64 KiB are read; a short read ends after its bytes,
        // and a read of nothing ends the bytes.
        if (at_ == end_) {
            if (!file_) return false;
            end_ = std::fread(block_, 1, sizeof block_, file_);
            at_ = 0;
            if (end_ == 0) return false;
        }
        b = block_[at_++];
        return true;
    }
    bool skip(std::size_t n) {
        while (n > 0) {
            // An empty block is refilled by next, which also uses up one byte of the skip; the
            // rest then comes out of the block.
            if (at_ == end_) {
                std::uint8_t b;
                if (!next(b)) return false;
                --n;
                continue;
            }
            const std::size_t k = std::min(n, end_ - at_);
            at_ += k;
            n -= k;
        }
        return true;
    }

private:
    std::FILE* file_;
    // The block is part of the object, so a file_bytes on the stack takes 64 KiB of stack.
    std::uint8_t block_[65536];
    std::size_t at_ = 0, end_ = 0;
};

// The next marker code: whatever stands before its 0xFF is skipped (picture data, or stray bytes
// that the decoder skips too), as are fill bytes, stuffed zeros and restart markers.
template <typename Bytes>
bool next_marker(Bytes& bytes, std::uint8_t& marker) {
    std::uint8_t b = 0;
    for (;;) {
        // Any byte before a 0xFF is passed over, which is how scan data between markers is
        // skipped.
        do {
            if (!bytes.next(b)) return false;
        } while (b != 0xFF);
        do {
            if (!bytes.next(b)) return false;
        } while (b == 0xFF);
        // FF 00 is a stuffed data byte and FF D0 to FF D7 are restart markers inside scan data;
        // neither ends the scan, so the search goes on.
        if (b != 0x00 && !(b >= 0xD0 && b <= 0xD7)) {
            marker = b;
            return true;
        }
    }
}

// Refusals other than none and not_jpeg are set only where a bound is passed; every other early
// return keeps the default no_size.
template <typename Bytes>
jpeg_shape walk_markers(Bytes& bytes) {
    jpeg_shape shape;
    std::uint8_t b[6];
    if (!bytes.next(b[0]) || !bytes.next(b[1]) || b[0] != 0xFF || b[1] != 0xD8) {
        shape.refusal = jpeg_refusal::not_jpeg;
        return shape;
    }
    shape.size.jpeg = true;
    std::uint8_t marker = 0;
    while (next_marker(bytes, marker)) {
        if (marker == 0xD9) break;                       // end of picture
        // A second FF D8 is passed over like any marker without a length.
        if (marker == 0x01 || marker == 0xD8) continue;  // no length
        if (!bytes.next(b[0]) || !bytes.next(b[1])) break;
        const std::size_t length = (std::size_t(b[0]) << 8) | b[1];
        if (length < 2) break;
        std::size_t rest = length - 2;
        // Only the first frame header counts; later ones fall through and are skipped as ordinary
        // segments.
        if (is_frame_marker(marker) && !shape.size.read) {
            // Precision, height, width, components. A height of 0 (given later in the data) is no claim.
            if (rest < 6) break;
            for (std::uint8_t& x : b)
                if (!bytes.next(x)) return shape;
            rest -= 6;
            shape.size.height = (b[1] << 8) | b[2];
            shape.size.width = (b[3] << 8) | b[4];
            shape.components = b[5];
            // A zero dimension returns with the refusal still no_size.
            if (shape.size.width == 0 || shape.size.height == 0) return shape;
            shape.size.read = true;
            // Multiplied in 64 bits, since 65535 x 65535 would overflow 32. Example: 9000 x 9000 =
            // 81,000,000 is above 64,000,000 and is refused.
            if (std::uint64_t(shape.size.width) * std::uint64_t(shape.size.height) > kLargestPicturePixels) {
                shape.refusal = jpeg_refusal::too_large;
                return shape;
            }
            if (shape.components != 1 && shape.components != 3) {
                shape.refusal = jpeg_refusal::components;
                return shape;
            }
        } else if (marker == 0xDA) {
            if (!shape.size.read) return shape;  // picture data before any frame header
            // Example: the 33rd start-of-scan marker sets scans to 33 and refuses, without the
            // rest of the file being read.
            if (++shape.scans > kMostScans) {
                shape.refusal = jpeg_refusal::scans;
                return shape;
            }
        }
        // For a start-of-scan segment only its header is skipped here; next_marker then skips the
        // scan data.
        if (!bytes.skip(rest)) break;
    }
    // A picture cut short is the decoder's to judge: it shows what arrived.
    shape.refusal = shape.size.read ? jpeg_refusal::none : jpeg_refusal::no_size;
    return shape;
}

bool fits_or_trace(const jpeg_shape& shape, const char* what) {
    if (shape.refusal == jpeg_refusal::none) return true;
    // not_jpeg and no_size go untraced; only a JPEG that passes a bound is named.
    if (shape.refusal != jpeg_refusal::not_jpeg && shape.refusal != jpeg_refusal::no_size) {
        const std::string line = std::string(what) + " refused: " + refusal_text(shape);
        qvs::os::debug_output(line.c_str());
    }
    return false;
}

}  // namespace

jpeg_shape check_jpeg(const std::uint8_t* data, std::size_t size) {
    memory_bytes bytes(data, size);
    jpeg_shape shape = walk_markers(bytes);
    // bytes is set after the walk, since walk_markers does not count them; the length bound then
    // overrides any other refusal of a JPEG.
    shape.bytes = data ? size : 0;
    if (shape.size.jpeg && shape.bytes > kLargestPictureBytes) shape.refusal = jpeg_refusal::too_long;
    return shape;
}

jpeg_shape check_jpeg_file(const std::string& path) {
    file_bytes bytes(path);
    jpeg_shape shape;
    shape.refusal = jpeg_refusal::not_jpeg;
    // A file that cannot be opened is refused as not_jpeg.
    if (!bytes.opened()) return shape;
    // A file of many gigabytes (a sparse one takes little room on disk) is judged by its length,
    // never read through.
    const std::uint64_t length = bytes.length();
    std::uint8_t start[2];
    if (length > kLargestPictureBytes) {
        shape.bytes = length;
        // Only the first two bytes are read, to tell whether the long file is a JPEG at all; a
        // non-JPEG keeps not_jpeg.
        shape.size.jpeg = bytes.next(start[0]) && bytes.next(start[1]) && start[0] == 0xFF && start[1] == 0xD8;
        if (shape.size.jpeg) shape.refusal = jpeg_refusal::too_long;
        return shape;
    }
    // length is 0 when fstat fails; the walk then judges whatever bytes it can read.
    shape = walk_markers(bytes);
    shape.bytes = length;
    return shape;
}

std::string refusal_text(const jpeg_shape& shape) {
    // Texts are formatted into a 128-byte buffer and returned as a new string.
    char text[128];
    switch (shape.refusal) {
        case jpeg_refusal::none: return "";
        case jpeg_refusal::not_jpeg: return "it is not a JPEG picture.";
        case jpeg_refusal::no_size: return "its picture size cannot be read.";
        case jpeg_refusal::too_large:
            std::snprintf(text, sizeof text, "its header claims %d x %d pixels, more than any camera makes.",
                          shape.size.width, shape.size.height);
            return text;
        case jpeg_refusal::components:
            std::snprintf(text, sizeof text, "it has %d colour components; a camera sends 1 or 3.", shape.components);
            return text;
        case jpeg_refusal::scans:
            std::snprintf(text, sizeof text, "it has more than %d scans, more than any camera sends.", kMostScans);
            return text;
        case jpeg_refusal::too_long:
            std::snprintf(text, sizeof text, "its %llu bytes are more than any camera sends.",
                          static_cast<unsigned long long>(shape.bytes));
            return text;
    }
    // Reached only for a value outside the enumerators.
    return "";
}

picture_size jpeg_picture_size(const std::uint8_t* data, std::size_t size) {
    if (!data) return picture_size{};
    return walk([&](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
        // Written so that offset + count cannot overflow: offset is compared with size first, then
        // count with what remains.
        if (offset > size || count > size - offset) return false;
        std::memcpy(out, data + offset, count);
        return true;
    });
}

picture_size jpeg_file_picture_size(const std::string& path) {
    std::ifstream in(qvs::os::to_native_path(path), std::ios::binary);
    if (!in) return picture_size{};
    return walk([&](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
        // clear resets the fail and eof flags that a short read leaves, so the next seek and read
        // work.
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(in.gcount()) == count;
    });
}

bool jpeg_fits(const std::uint8_t* data, std::size_t size, const char* what) {
    return fits_or_trace(check_jpeg(data, size), what);
}

bool jpeg_file_fits(const std::string& path, const char* what) { return fits_or_trace(check_jpeg_file(path), what); }

}  // namespace qvs::plyvora
