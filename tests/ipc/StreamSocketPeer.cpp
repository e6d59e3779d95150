/*
 * Serves one test as the service end of a Unix-domain stream socket: it binds and listens at a
 * path, accepts one client at a time, and moves raw bytes. Reads and accepts go through
 * WaitReadable, which caps each wait at 10 s, so a silent client yields a short result instead of
 * a hang. Frame and LengthField build the 4-byte little-endian length plus payload that the client
 * code uses. UniqueServiceName keeps socket paths apart between tests.
 */
#include "tests/ipc/StreamSocketPeer.h"

#include <atomic>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Brivane::Testing
{
namespace
{
constexpr int kWaitLimitMs = 10000;

bool WaitReadable(int descriptor)
{
    pollfd ready{descriptor, POLLIN, 0};
    // poll returns 1 when data or a hang-up is pending. With descriptor -1 the entry is ignored,
    // so the call waits out the whole limit and returns false.
    return ::poll(&ready, 1, kWaitLimitMs) == 1;
}
} // namespace

StreamSocketPeer::StreamSocketPeer(const std::string& path) : path(path)
{
    ::unlink(path.c_str());
    listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most sizeof sun_path - 1 bytes, so the zeroed last byte always ends the name and
    // longer paths are cut short.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // The backlog of 4 lets a client connect before Accept is called.
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 4) != 0)
        throw std::runtime_error("cannot listen at " + path);
}

StreamSocketPeer::~StreamSocketPeer()
{
    CloseClient();
    ::close(listening);
    ::unlink(path.c_str());
}

bool StreamSocketPeer::Accept()
{
    // Drops any previous client first, so each Accept leaves exactly the newly accepted
    // connection, or none.
    CloseClient();
    if (!WaitReadable(listening))
        return false;
    client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    return client >= 0;
}

std::string StreamSocketPeer::Read(std::size_t count)
{
    std::string bytes;
    while (bytes.size() < count && WaitReadable(client))
    {
        char piece[4096];
        // Never asks for more than is still missing, so a read never takes bytes of the next
        // frame.
        ssize_t received = ::recv(client, piece, std::min(sizeof piece, count - bytes.size()), 0);
        // 0 is end-of-file and below 0 an error; either ends the read early.
        if (received <= 0)
            break;
        bytes.append(piece, static_cast<std::size_t>(received));
    }
    return bytes;
}

std::string StreamSocketPeer::ReadFrame()
{
    std::string header = Read(4);
    // A short header, when the client closed or stayed silent, is returned as is instead of a
    // length.
    if (header.size() < 4)
        return header;
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4; ++i)
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
    return header + Read(length);
}

void StreamSocketPeer::Write(const std::string& bytes)
{
    std::size_t offset = 0;
    while (offset < bytes.size())
    {
        // MSG_NOSIGNAL makes a send to a closed client fail with an error instead of raising
        // SIGPIPE, which would end the test process. On failure the rest of the bytes is dropped.
        ssize_t sent = ::send(client, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        offset += static_cast<std::size_t>(sent);
    }
}

void StreamSocketPeer::CloseClient()
{
    if (client >= 0)
        ::close(client);
    // Resetting to -1 makes a second call harmless.
    client = -1;
}

bool StreamSocketPeer::ClientClosed()
{
    char byte;
    // End-of-file reads as 0 bytes. If the client sent data instead, or nothing arrived in 10 s,
    // the result is false.
    return WaitReadable(client) && ::recv(client, &byte, 1, 0) == 0;
}

std::string StreamSocketPeer::Frame(const std::string& payload)
{
    return LengthField(static_cast<std::uint32_t>(payload.size())) + payload;
}

std::string StreamSocketPeer::LengthField(std::uint32_t length)
{
    std::string field;
    for (int i = 0; i < 4; ++i)
        field.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
    return field;
}

std::string UniqueServiceName()
{
    static std::atomic<int> next{0};
    // The process id keeps concurrently running test processes apart, and the counter keeps names
    // within one process apart.
    return "test-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
}
} // namespace Brivane::Testing
