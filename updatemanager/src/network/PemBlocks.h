#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Poco::Brivane
{
/// The blocks of a PEM text, read in place: a "-----BEGIN <label>-----" line, lines of base64 and a
/// "-----END <label>-----" line, each line ended by a line feed (a carriage return before it is dropped). The lines
/// of a block are joined and their base64 decoded by the cryptographic library in one piece, which costs a fraction
/// of the library's own line-by-line reader. Text outside the blocks is passed over, as the library passes it
/// over; a block that is not plain base64 lines (header fields, blanks, stray characters) is handed to the
/// library's own reader, so that what is read is what the library reads.
///
/// The text must outlive the object. Belongs to one thread.
class PemBlocks
{
public:
    explicit PemBlocks(std::string_view text);

    enum class Next
    {
        Block,
        End,        // no block starts after the last one read
        Unreadable, // a block without its end line, or whose content cannot be decoded
    };

    /// The next block's label and decoded bytes.
    Next Read(std::string& label, std::string& der);

    /// Moves to the next block's begin line, without reading the block; false when no block starts there or after.
    bool FindBlock();

    /// The text from the begin line of the block found on.
    std::string_view FromBlock() const { return text.substr(position); }

    /// Passes over the first `length` bytes of the block found, which the caller takes whole without reading it
    /// here; they must end at the end of a line.
    void PassOver(std::size_t length);

private:
    // The start of the next line after `offset`, or the text's end.
    std::size_t NextLine(std::size_t offset) const;
    // The line that starts at `offset`, without its line end.
    std::string_view LineAt(std::size_t offset) const;
    // Joins the base64 lines from `start` up to `end`, and decodes them; false when they are not plain base64.
    bool DecodePlain(std::size_t start, std::size_t end, std::string& der);
    static bool DecodeWithLibrary(std::string_view block, std::string& der);

    std::string_view text;
    std::size_t position = 0;
    std::string joined; // the current block's base64, its lines joined; kept between blocks so it is allocated once
};
} // namespace Poco::Brivane
