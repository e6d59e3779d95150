/*
 * Walks a PEM text line by line from a saved position: FindBlock stops at a begin line, and Read
 * then looks for the end line with the same label and decodes the body. Decoding first joins the
 * body's lines into one base64 string; when that string is not plain base64, the whole block goes
 * to the library's PEM reader. A block without its end line moves the position to the text's end,
 * so every later read returns End.
 */
#include "updatemanager/src/network/PemBlocks.h"

#include "basictools/ReleasingPointer.h"
#include "basictools/StringTools.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>

namespace Poco::Brivane
{
namespace
{
constexpr std::string_view kBeginPrefix = "-----BEGIN ";
constexpr std::string_view kEndPrefix = "-----END ";
constexpr std::string_view kDashes = "-----";
} // namespace

PemBlocks::PemBlocks(std::string_view text) : text(text) {}

std::size_t PemBlocks::NextLine(std::size_t offset) const
{
    // With no line feed after `offset` the text's size is returned, so loops that step by NextLine
    // always end.
    const void* lineFeed = std::memchr(text.data() + offset, '\n', text.size() - offset);
    return lineFeed ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - text.data()) + 1 : text.size();
}

std::string_view PemBlocks::LineAt(std::size_t offset) const
{
    std::string_view line = text.substr(offset, NextLine(offset) - offset);
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

bool PemBlocks::FindBlock()
{
    for (; position < text.size(); position = NextLine(position))
    {
        std::string_view begin = LineAt(position);
        // The size check keeps the label length computed in Read from going below zero.
        if (begin.substr(0, kBeginPrefix.size()) == kBeginPrefix && EndsWith(begin, kDashes) &&
            begin.size() >= kBeginPrefix.size() + kDashes.size())
            return true;
    }
    return false;
}

void PemBlocks::PassOver(std::size_t length)
{
    // Clamped, so a length that runs past the text leaves the position at its end.
    position = std::min(text.size(), position + length);
}

PemBlocks::Next PemBlocks::Read(std::string& label, std::string& der)
{
    if (!FindBlock())
        return Next::End;
    std::string_view begin = LineAt(position);
    // The label lies between the prefix and the closing dashes: "-----BEGIN CERTIFICATE-----"
    // gives "CERTIFICATE".
    label = std::string(begin.substr(kBeginPrefix.size(), begin.size() - kBeginPrefix.size() - kDashes.size()));
    const std::string endLine = std::string(kEndPrefix) + label + std::string(kDashes);
    const std::size_t blockStart = position;
    const std::size_t bodyStart = NextLine(position);
    std::size_t end = bodyStart;
    // LineAt drops a carriage return, so end lines of CRLF texts still match.
    while (end < text.size() && LineAt(end) != endLine)
        end = NextLine(end);
    if (end >= text.size())
    {
        position = text.size();
        return Next::Unreadable;
    }
    // The position moves past the end line before decoding, so a block that cannot be decoded is
    // still passed over.
    position = NextLine(end);
    if (DecodePlain(bodyStart, end, der) || DecodeWithLibrary(text.substr(blockStart, position - blockStart), der))
        return Next::Block;
    return Next::Unreadable;
}

bool PemBlocks::DecodePlain(std::size_t start, std::size_t end, std::string& der)
{
    joined.clear();
    for (std::size_t line = start; line < end; line = NextLine(line))
        joined.append(LineAt(line));
    // The library's block decoder reads its input as one piece of base64: padding only at the end.
    const std::size_t lastData = joined.find_last_not_of('=');
    // For "QUI=", lastData is 2 and padding is 4 - 2 - 1 = 1; text made only of "=" gives padding
    // equal to its size.
    const std::size_t padding = lastData == std::string::npos ? joined.size() : joined.size() - lastData - 1;
    // "QQ==QUI=" fails here: its first "=" is at 2, before the trailing run, which starts at 7.
    if (joined.empty() || joined.size() % 4 != 0 || padding > 2 || joined.find('=') < joined.size() - padding)
        return false;
    der.resize(joined.size() / 4 * 3);
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                        reinterpret_cast<const unsigned char*>(joined.data()), static_cast<int>(joined.size()));
    if (length < 0 || static_cast<std::size_t>(length) != der.size())
        return false;
    // Each "=" stands for a byte that the decoder gave as zero.
    der.resize(der.size() - padding);
    return true;
}

bool PemBlocks::DecodeWithLibrary(std::string_view block, std::string& der)
{
    using Reader = ::Brivane::ReleasingPointer<BIO, BIO_free_all>;
    Reader reader(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
    char* name = nullptr;
    char* headers = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    bool read = reader && PEM_read_bio(reader.get(), &name, &headers, &data, &length) == 1;
    // Clears what a failed read leaves on the library's error queue.
    ERR_clear_error();
    if (read)
        der.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    // OPENSSL_free does nothing with null, so these are freed on both paths.
    OPENSSL_free(name);
    OPENSSL_free(headers);
    OPENSSL_free(data);
    return read;
}
} // namespace Poco::Brivane
