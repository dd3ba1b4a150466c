#include <algorithm>
#include <cstddef>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "csv/internal/decompressor.hpp"
#include "csv/internal/input_chain.hpp"
#include "csv/internal/input_file.hpp"
#include "csv/internal/source_thread.hpp"
#include "csv/internal/transcoder.hpp"
#if VELTO_HAVE_ZLIB
#include "gzip_writer.hpp"
#endif
#include "scratch_file.hpp"

using namespace velto;

namespace {

// A source over bytes in memory that gives them a few at a time, so that every character, and
// every UTF-16 code unit and surrogate pair, falls across two reads somewhere.
class TrickleSource final : public csv::internal::ByteSource {
public:
    TrickleSource(std::string bytes, unsigned seed) : bytes_(std::move(bytes)), random_(seed) {}

    bool read_more(csv::internal::ReadBuffer& buffer, std::size_t max_bytes) override {
        const std::size_t step = std::min<std::size_t>(max_bytes, random_() % 7 + 1);
        const std::size_t given = std::min(step, bytes_.size() - position_);
        buffer.insert(buffer.end(), bytes_.data() + position_, bytes_.data() + position_ + given);
        position_ += given;
        return position_ == bytes_.size();
    }
    bool seekable() const override { return true; }
    void rewind() override { position_ = 0; }
    std::size_t size() const override { return bytes_.size(); }

private:
    std::string bytes_;
    std::size_t position_ = 0;
    std::mt19937 random_;
};

std::string read_all(csv::internal::ByteSource& source, std::size_t window) {
    csv::internal::ReadBuffer text;
    while (!source.read_more(text, window)) {
    }
    return {text.begin(), text.end()};
}

} // namespace

// Each encoding's bytes of one text, given a few at a time and taken in small windows, give its
// UTF-8, and again after a rewind.
TEST(Transcoder, CharactersAcrossReads) {
    // "a€😀ë,\"q\"\n" with the ë as in each encoding.
    const std::string utf8 = "a\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xAB,\"q\"\n";
    const std::string latin1_utf8 = "a\xC3\xBF\xC3\xAB,\"q\"\n"; // "aÿë,\"q\"\n"
    struct Case {
        csv::internal::Encoding encoding;
        std::string bom; // once, before the repeated bytes
        std::string bytes;
        std::string text;
    };
    const std::string le("a\0\xAC\x20\x3D\xD8\x00\xDE\xEB\0,\0\"\0q\0\"\0\n\0", 20);
    std::string be = le;
    for (std::size_t i = 0; i + 1 < be.size(); i += 2) {
        std::swap(be[i], be[i + 1]);
    }
    const Case cases[] = {
        {csv::internal::Encoding::UTF16_LE, "", le, utf8},
        {csv::internal::Encoding::UTF16_BE, "", be, utf8},
        {csv::internal::Encoding::UTF16, "\xFF\xFE", le, utf8},
        {csv::internal::Encoding::UTF16, "\xFE\xFF", be, utf8},
        {csv::internal::Encoding::UTF16, "", le, utf8},
        {csv::internal::Encoding::LATIN1, "", "a\xFF\xEB,\"q\"\n", latin1_utf8},
        {csv::internal::Encoding::CP1252, "", "a\x80\xEB,\"q\"\n", "a\xE2\x82\xAC\xC3\xAB,\"q\"\n"},
        {csv::internal::Encoding::UTF8_SIG, "\xEF\xBB\xBF", utf8, utf8},
    };
    for (const auto& c : cases) {
        std::string bytes = c.bom;
        std::string expected;
        for (int copy = 0; copy < 50; ++copy) {
            bytes += c.bytes;
            expected += c.text;
        }
        for (const unsigned seed : {1u, 2u, 3u}) {
            TrickleSource source(bytes, seed);
            csv::internal::Transcoder transcoder(source, c.encoding, "enc", "f.csv");
            EXPECT_EQ(read_all(transcoder, 5 + seed), expected) << static_cast<int>(c.encoding);
            transcoder.rewind();
            EXPECT_EQ(read_all(transcoder, 64), expected) << static_cast<int>(c.encoding);
        }
    }
}

#if VELTO_HAVE_ZLIB
namespace {

using csv::internal::GzipInflater;
using test_support::gzip_compressed;

const GzipInflater gzip_inflaters[] = {GzipInflater::ISAL, GzipInflater::ZLIB};

// The decompressed bytes of the gzip file at path, read with inflater in windows of random
// sizes up to max_window; throws as the read does.
std::string
inflated(const std::string& path, GzipInflater inflater, std::size_t max_window, unsigned seed) {
    csv::internal::InputFile file(path);
    auto source =
        csv::internal::open_decompressor(file, csv::internal::Compression::GZIP, inflater);
    std::mt19937 random(seed);
    csv::internal::ReadBuffer text;
    while (!source->read_more(text, random() % max_window + 1)) {
    }
    // A rewind decompresses from the start again.
    source->rewind();
    csv::internal::ReadBuffer again;
    while (!source->read_more(again, max_window)) {
    }
    EXPECT_EQ(again, text);
    return {text.begin(), text.end()};
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

// Every gzip inflater built reads members one after another, an empty one among them, and
// bytes too random to compress, whose compressed form outgrows one read of the file; zero bytes
// between and after them, more than one read of the file holds among them, are padding.
TEST(GzipInflaters, ReadEveryMember) {
    std::mt19937 random(5);
    std::string noise(400000, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    const std::string text = "a,b\n1,x\n";
    const test_support::ScratchFile scratch;
    write_bytes(scratch.path(),
                gzip_compressed(text) + std::string(3, '\0') + gzip_compressed("")
                    + gzip_compressed(noise) + std::string(300000, '\0') + gzip_compressed(text)
                    + std::string(1, '\0'));
    for (const GzipInflater inflater : gzip_inflaters) {
        if (!csv::internal::gzip_inflater_built(inflater)) {
            continue;
        }
        for (const std::size_t max_window : {std::size_t{7}, std::size_t{1} << 20}) {
            EXPECT_EQ(inflated(scratch.path(), inflater, max_window, 3), text + noise + text)
                << static_cast<int>(inflater);
        }
    }
}

// Every gzip inflater built fails a damaged stream with the read's one message, wherever the
// damage is: cut short, a changed byte of the data, of the CRC or of the size in the trailer, or
// bytes after the last member (and any zero bytes after it) that do not begin another whole
// member.
TEST(GzipInflaters, FailDamagedStreams) {
    std::string text;
    for (int row = 0; row < 2000; ++row) {
        text += std::to_string(row * 7919) + ",x" + std::to_string(row % 13) + "\n";
    }
    const std::string good = gzip_compressed(text);
    const auto changed = [&](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
        return bytes;
    };
    const std::string damaged[] = {
        good.substr(0, good.size() - 30),
        good.substr(0, good.size() - 1),
        good.substr(0, 5),
        changed(good.size() / 2),
        changed(good.size() - 6),
        changed(good.size() - 2),
        good + "not gzip",
        good + "\x1f\x8b",
        good + std::string(2, '\0') + "x",
        good + std::string(1, '\0') + "\x1f\x8b",
        good + good.substr(0, 20),
    };
    const test_support::ScratchFile scratch;
    for (const GzipInflater inflater : gzip_inflaters) {
        if (!csv::internal::gzip_inflater_built(inflater)) {
            continue;
        }
        for (std::size_t i = 0; i < std::size(damaged); ++i) {
            write_bytes(scratch.path(), damaged[i]);
            try {
                inflated(scratch.path(), inflater, 4096, 1);
                ADD_FAILURE() << "read case " << i << " with " << static_cast<int>(inflater);
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), "Cannot read file: " + scratch.path())
                    << "case " << i << " with " << static_cast<int>(inflater);
            }
        }
    }
}
#endif

namespace {

// A source that gives its bytes a few at a time, then fails.
class BrokenSource final : public csv::internal::ByteSource {
public:
    explicit BrokenSource(std::string bytes) : bytes_(std::move(bytes)) {}
    bool read_more(csv::internal::ReadBuffer& buffer, std::size_t max_bytes) override {
        if (position_ == bytes_.size()) {
            throw std::runtime_error("Cannot read file: broken");
        }
        const std::size_t given = std::min({max_bytes, std::size_t{5}, bytes_.size() - position_});
        buffer.insert(buffer.end(), bytes_.data() + position_, bytes_.data() + position_ + given);
        position_ += given;
        return false;
    }
    bool seekable() const override { return true; }
    void rewind() override { position_ = 0; }
    std::size_t size() const override { return 0; }

private:
    std::string bytes_;
    std::size_t position_ = 0;
};

std::thread no_thread(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

std::string read_in_random_windows(csv::internal::ByteSource& source, unsigned seed) {
    std::mt19937 random(seed);
    csv::internal::ReadBuffer text;
    while (!source.read_more(text, random() % 3000 + 1)) {
    }
    return {text.begin(), text.end()};
}

} // namespace

// A source read on a thread of its own gives its bytes in any windows, and again after a
// rewind; where no thread can start, the calling thread reads it alike.
TEST(SourceThread, GivesTheSourceBytesInAnyWindows) {
    std::string bytes;
    for (int i = 0; i < 30000; ++i) {
        bytes += std::to_string(i * 7919) + (i % 3 == 0 ? "\n" : ",");
    }
    for (const csv::internal::ThreadStarter start : {&csv::internal::start_thread, &no_thread}) {
        TrickleSource source(bytes, 4);
        csv::internal::SourceThread ahead(source, start);
        EXPECT_EQ(ahead.runs(), start == &csv::internal::start_thread);
        EXPECT_EQ(read_in_random_windows(ahead, 1), bytes);
        ahead.rewind();
        EXPECT_EQ(ahead.runs(), start == &csv::internal::start_thread);
        EXPECT_EQ(read_in_random_windows(ahead, 2), bytes);
    }
}

// The source's error comes once the bytes before it have been given, and a thread stopped
// while it waits to read on ends with the stage.
TEST(SourceThread, ErrorsComeAfterTheBytesBeforeThem) {
    const std::string bytes(5000, 'x');
    BrokenSource source(bytes);
    csv::internal::SourceThread ahead(source);
    csv::internal::ReadBuffer text;
    try {
        while (!ahead.read_more(text, 777)) {
        }
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot read file: broken");
    }
    EXPECT_EQ(std::string(text.begin(), text.end()), bytes);
    csv::internal::ReadBuffer head;
    ahead.rewind();
    EXPECT_FALSE(ahead.read_more(head, 10));
}

#if VELTO_HAVE_ZLIB
// A gzip file read ahead gives the text read on the calling thread; a plain file, and a
// thread that cannot start, leave the reading to the calling thread.
TEST(SourceThread, InputChainDecompressesAhead) {
    std::string text;
    for (int row = 0; row < 50000; ++row) {
        text += std::to_string(row) + ",x" + std::to_string(row % 13) + "\n";
    }
    const test_support::ScratchFile compressed;
    write_bytes(compressed.path(), gzip_compressed(text));
    const test_support::ScratchFile plain(text);
    for (const csv::internal::ThreadStarter start : {&csv::internal::start_thread, &no_thread}) {
        csv::internal::InputChain chain(compressed.path(), "utf-8", true, start);
        EXPECT_EQ(chain.reads_ahead(), start == &csv::internal::start_thread);
        EXPECT_EQ(read_in_random_windows(chain.text(), 3), text);
    }
    csv::internal::InputChain chain(plain.path(), "utf-8", true);
    EXPECT_FALSE(chain.reads_ahead());
}
#endif
