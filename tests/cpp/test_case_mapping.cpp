// Case changes of text outside ASCII as the library was built: with utf8proc they map, without
// it they fail with a message naming it. Bytes that are no character need no library either way.
// `make test-tsan` builds these tests without utf8proc, the other builds with it.

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/column.hpp"
#include "core/frame.hpp"
#include "ops/cleaning.hpp"

using namespace velto;

namespace {

std::string changed(const std::string& text, const std::string& case_type) {
    Column column("s", DType::STRING);
    column.push_back(Value{text});
    Frame frame;
    frame.add_column(column);
    return std::get<std::string>(normalize_case(frame, std::nullopt, case_type).column(0).at(0));
}

} // namespace

TEST(CaseMapping, TextOutsideAsciiAsBuilt) {
#if VELTO_HAVE_UTF8PROC
    EXPECT_EQ(changed("\xc3\xa9t\xc3\xa9 \xce\xb1", "upper"), "\xc3\x89T\xc3\x89 \xce\x91");
    EXPECT_EQ(changed("\xe2\x82\xac", "title"), "\xe2\x82\xac");
#else
    for (const char* text : {"\xc3\xa9t\xc3\xa9", "\xe2\x82\xac", "ok \xf0\x9f\x98\x80"}) {
        try {
            changed(text, "lower");
            ADD_FAILURE() << "no error for " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(
                error.what(),
                "Cannot change the case of text outside ASCII (utf8proc support not built)");
        }
    }
#endif
}

TEST(CaseMapping, BytesThatAreNoCharacterNeedNoLibrary) {
    // Octal escapes, where a letter follows a byte: 0377 is 0xFF, 0303 is 0xC3.
    EXPECT_EQ(changed("ab\377c", "upper"), "AB\377C");
    EXPECT_EQ(changed("\303a-\xed\xa0\x80z", "title"), "\303a-\xed\xa0\x80z");
    EXPECT_EQ(changed("X\xe2\x82", "lower"), "x\xe2\x82");
}
