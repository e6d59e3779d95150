/*
 * The transport over plain TCP: it overrides Receive and SendSome of Transport and inherits its
 * constructors unchanged.
 */
#pragma once

#include "tests/server/Transport.h"

namespace Brivane::Testing
{
/// Plain TCP.
class PlainTransport : public Transport
{
public:
    using Transport::Transport;
    int Receive(char* buffer, int length) override;

private:
    std::size_t SendSome(const char* data, int length) override;
};
} // namespace Brivane::Testing
