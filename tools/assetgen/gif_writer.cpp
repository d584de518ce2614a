/*
 * Turns a set of equally sized images into the bytes of a looping GIF. writeGif checks the input,
 * writes the header, colour table and loop block, then maps each frame's pixels to palette indices
 * and hands them to lzw, which compresses them through a CodeWriter. The frames share a colour
 * cache, so the search in nearest runs once per distinct colour. Unusable input gives an empty
 * array, not part of a file.
 */
#include "gif_writer.h"

#include <QHash>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tlk::assetgen {
namespace {

void put16(QByteArray& out, int v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

// Packs variable-width codes least significant bit first into 255-byte
// sub-blocks, as GIF wants them.
class CodeWriter {
public:
    explicit CodeWriter(QByteArray& out) : out_(out) {}
    void put(int code, int width) {
        // Fewer than 8 bits are left from the last call and codes are at most 12 bits wide, so 32
        // bits are ample. Putting 256 in 9 bits writes a 0 byte and keeps a single 1 bit.
        bits_ |= std::uint32_t(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            byte(char(bits_ & 0xff));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    void finish() {
        if (count_ > 0) byte(char(bits_ & 0xff));
        flush();
        out_.append(char(0));
    }

private:
    void byte(char c) {
        block_.append(c);
        if (block_.size() == 255) flush();
    }
    void flush() {
        // An empty block must not be written: its length byte of 0 would end the image data.
        if (block_.isEmpty()) return;
        out_.append(char(block_.size()));
        out_.append(block_);
        block_.clear();
    }
    QByteArray& out_;
    QByteArray block_;
    std::uint32_t bits_ = 0;
    int count_ = 0;
};

// Pixels 5, 5, 5 show the flow: the second finds no entry for 5 followed by 5, so 5 is written and
// the pair becomes code 258; the third finds it, and 258 is written after the loop.
void lzw(QByteArray& out, const std::vector<std::uint8_t>& indices) {
    constexpr int kMinCodeSize = 8;
    constexpr int kClear = 1 << kMinCodeSize;
    constexpr int kEnd = kClear + 1;
    out.append(char(kMinCodeSize));
    CodeWriter w(out);
    std::unordered_map<std::uint32_t, int> table;
    int next = kEnd + 1;
    int width = kMinCodeSize + 1;
    w.put(kClear, width);
    if (indices.empty()) {
        w.put(kEnd, width);
        w.finish();
        return;
    }
    int prefix = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
        std::uint8_t c = indices[i];
        std::uint32_t key = (std::uint32_t(prefix) << 8) | c;
        if (auto it = table.find(key); it != table.end()) {
            prefix = it->second;
            continue;
        }
        w.put(prefix, width);
        // Codes stop at 12 bits, so after 4095 the table is full. The clear code still goes out at
        // the old width; then both sides start again from 258 with 9 bits.
        if (next < 4096) {
            table.emplace(key, next);
            // The decoder widens its codes one step later than the encoder
            // adds the entry, so widen once the new code no longer fits.
            if (next == (1 << width) && width < 12) ++width;
            ++next;
        } else {
            w.put(kClear, width);
            table.clear();
            next = kEnd + 1;
            width = kMinCodeSize + 1;
        }
        prefix = c;
    }
    w.put(prefix, width);
    w.put(kEnd, width);
    w.finish();
}

int nearest(const QList<QRgb>& palette, QRgb c) {
    int best = 0;
    long bestDist = -1;
    for (int i = 0; i < palette.size(); ++i) {
        long dr = qRed(c) - qRed(palette[i]), dg = qGreen(c) - qGreen(palette[i]), db = qBlue(c) - qBlue(palette[i]);
        long d = dr * dr + dg * dg + db * db;
        if (bestDist < 0 || d < bestDist) {
            best = i;
            bestDist = d;
        }
    }
    return best;
}

}  // namespace

QByteArray writeGif(const GifFrames& gif) {
    if (gif.frames.isEmpty() || gif.palette.isEmpty() || gif.palette.size() > 256) return {};
    const QSize size = gif.frames.front().size();
    if (size.isEmpty() || size.width() > 0xffff || size.height() > 0xffff) return {};
    QByteArray out("GIF89a");
    put16(out, size.width());
    put16(out, size.height());
    out.append(char(0xf7));  // global table of 256 entries, 8 bits per colour
    out.append(char(0));     // background index
    out.append(char(0));     // no aspect ratio
    // The header promises 256 entries, so a shorter palette is filled up with black. nearest
    // searches only the real entries, so no pixel refers to the padding.
    for (int i = 0; i < 256; ++i) {
        QRgb c = i < gif.palette.size() ? gif.palette[i] : qRgb(0, 0, 0);
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
    put16(out, 0);  // loop count 0: forever
    out.append(char(0));

    QHash<QRgb, int> cache;
    for (const QImage& frame : gif.frames) {
        if (frame.size() != size) return {};
        QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
        std::vector<std::uint8_t> indices;
        indices.reserve(std::size_t(size.width()) * std::size_t(size.height()));
        for (int y = 0; y < size.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                // Alpha is dropped: a pixel shows as transparent only when its colour is nearest
                // to the palette entry at transparentIndex.
                QRgb c = line[x] | 0xff000000u;
                auto it = cache.find(c);
                if (it == cache.end()) it = cache.insert(c, nearest(gif.palette, c));
                indices.push_back(std::uint8_t(*it));
            }
        }
        // Graphic control: dispose to background so transparent pixels of
        // the next frame do not show the previous one.
        out.append("\x21\xf9\x04", 3);
        // Disposal 2 sits in bits 2 to 4 and the transparency flag in bit 0, giving 9 with a
        // transparent index and 8 without.
        out.append(char((2 << 2) | (gif.transparentIndex >= 0 ? 1 : 0)));
        put16(out, gif.delayCentiseconds);
        out.append(char(gif.transparentIndex >= 0 ? gif.transparentIndex : 0));
        out.append(char(0));
        out.append(char(0x2c));
        put16(out, 0);
        put16(out, 0);
        put16(out, size.width());
        put16(out, size.height());
        out.append(char(0));  // no local table, not interlaced
        lzw(out, indices);
    }
    out.append(char(0x3b));
    return out;
}

}  // namespace tlk::assetgen
