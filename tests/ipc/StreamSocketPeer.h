#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Brivane::Testing
{
/// The service end of the socket transport for one test: listens on an AF_UNIX stream socket at a path,
/// takes one client at a time and moves raw bytes. Every wait is bounded (10 s); a short read means the
/// client closed or stayed silent. Removes its socket file at the end. Belongs to the test's thread.
class StreamSocketPeer
{
public:
    explicit StreamSocketPeer(const std::string& path);
    ~StreamSocketPeer();
    StreamSocketPeer(const StreamSocketPeer&) = delete;
    StreamSocketPeer& operator=(const StreamSocketPeer&) = delete;

    /// Waits for the next client; false when none came.
    bool Accept();

    /// Up to `count` bytes of the client, fewer when it closed or nothing came within the limit.
    std::string Read(std::size_t count);

    /// One frame of the client: the 4-byte length and the payload.
    std::string ReadFrame();

    void Write(const std::string& bytes);

    /// Closes the connection to the client.
    void CloseClient();

    /// Waits until the client has closed its end; false when it did not.
    bool ClientClosed();

    const std::string& Path() const { return path; }

    /// A frame whose payload is `payload`.
    static std::string Frame(const std::string& payload);

    /// The payload length field of a frame that announces `length` bytes.
    static std::string LengthField(std::uint32_t length);

private:
    std::string path;
    int listening = -1;
    int client = -1;
};

/// A service name that no other test uses at the same time.
std::string UniqueServiceName();
} // namespace Brivane::Testing
