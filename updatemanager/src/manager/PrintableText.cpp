/*
 * Classifies control bytes and makes outside text fit for log lines through the URI text encoder.
 */
#include "updatemanager/src/manager/PrintableText.h"

#include "updatemanager/src/network/UriText.h"

namespace Brivane::UpdateManager
{
bool IsControlCharacter(char c)
{
    unsigned char byte = static_cast<unsigned char>(c);
    // The cast keeps bytes above 0x7F from reading as negative; only 0x00–0x1F and 0x7F count.
    return byte < 0x20 || byte == 0x7F;
}

std::string Printable(const std::string& text)
{
    return EncodeUriText(text, "");
}
} // namespace Brivane::UpdateManager
