/*
 * Serves a local service on one thread. A poll loop waits on the listening socket, a wake pipe and
 * every peer; it accepts new peers, serves each readable one and drops those that fail. Notify and
 * the destructor reach the thread only through the mutex-guarded queue and stop flag, followed by
 * a wake. Each round first sends the queued notifications.
 */
#include "platform/standins/LocalServiceListener.h"

#include "platform/EscapedException.h"
#include "platform/SocketIo.h"
#include "platform/standins/LocalServiceDirectory.h"
#include "platform/standins/ServicePacket.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Brivane::Platform
{
namespace
{
constexpr int kMaxRecordsPerRound = 16;
constexpr int kReplyWriteLimitMs = 1000;
constexpr int kPollWithoutWakeMs = 10;

// Sends a record, waiting at most kReplyWriteLimitMs for room in a peer's queue.
bool SendRecordWithin(int peer, const std::string& record)
{
    // The deadline is fixed once, so all retries for one record share the limit: after 400 ms of
    // waiting, the next poll waits at most 600 ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWriteLimitMs);
    while (true)
    {
        IoStatus status = SendRecord(peer, record);
        if (status != IoStatus::WouldBlock)
            return status == IoStatus::Done;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd descriptor{peer, POLLOUT, 0};
        ::poll(&descriptor, 1, static_cast<int>(left.count()));
    }
}
} // namespace

LocalServiceListener::LocalServiceListener(const std::string& serviceName, bool privileged, Handler handler)
    : handler(std::move(handler))
{
    std::string problem;
    listening = ListenAsLocalService(serviceName, privileged, socketPath, problem);
    if (listening < 0)
        throw std::runtime_error(problem);
    struct stat status;
    // The inode lets the destructor tell this listener's file from one put in its place later; it
    // stays 0 if stat fails.
    if (::stat(socketPath.c_str(), &status) == 0)
        socketInode = status.st_ino;
    thread = std::thread(&LocalServiceListener::Run, this);
}

LocalServiceListener::~LocalServiceListener()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.Wake();
    // Joined before the socket file is removed and the listening socket closed, since the thread
    // uses both until it ends.
    thread.join();
    RemoveSocketFile();
    CloseDescriptor(listening);
}

void LocalServiceListener::Notify(const ServiceDictionary& message)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        notifications.push_back(EncodeServicePacket({ServicePacket::Kind::Message, 0, message}));
    }
    wake.Wake();
}

void LocalServiceListener::Run()
{
    while (!SendNotifications())
    {
        // Slot 0 is the listening socket and slot 1 the wake pipe; peers follow from slot 2, which
        // the loop below relies on.
        std::vector<pollfd> descriptors{{listening, POLLIN, 0}, {wake.ReadEnd(), POLLIN, 0}};
        for (int peer : peers)
            descriptors.push_back({peer, POLLIN, 0});
        // Without a wake pipe, the poll times out every 10 ms so that Notify and the stop flag are
        // still seen; a failed poll, such as one interrupted by a signal, restarts the round.
        if (::poll(descriptors.data(), descriptors.size(), wake.ReadEnd() < 0 ? kPollWithoutWakeMs : -1) < 0)
            continue;
        wake.Drain();
        if (descriptors[0].revents & POLLIN)
            Accept();
        for (std::size_t i = 2; i < descriptors.size(); ++i)
        {
            // Any event, hang-up and error included, goes to Serve; a peer it rejects is closed
            // and taken from `peers`, while `descriptors` keeps its slot until the round ends.
            if (descriptors[i].revents == 0 || Serve(descriptors[i].fd))
                continue;
            CloseDescriptor(descriptors[i].fd);
            peers.erase(std::remove(peers.begin(), peers.end(), descriptors[i].fd), peers.end());
        }
    }
    SendToAll(EncodeServicePacket({ServicePacket::Kind::TerminationImminent, 0, {}}));
    for (int peer : peers)
        CloseDescriptor(peer);
    peers.clear();
}

bool LocalServiceListener::SendNotifications()
{
    std::vector<std::string> toSend;
    bool stop;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Swapped under the lock and sent after it is released, so a slow peer never holds up a
        // thread calling Notify.
        toSend.swap(notifications);
        stop = stopping;
    }
    for (const std::string& packet : toSend)
        SendToAll(packet);
    return stop;
}

void LocalServiceListener::Accept()
{
    while (true)
    {
        // Takes every pending connection: on the non-blocking socket the call fails once none is
        // left, and any other failure also ends this round.
        int peer = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (peer < 0)
            return;
        peers.push_back(peer);
    }
}

bool LocalServiceListener::Serve(int peer)
{
    // At most 16 records per peer per round, so one busy peer cannot keep the others waiting;
    // leftover records keep it readable for the next poll.
    for (int round = 0; round < kMaxRecordsPerRound; ++round)
    {
        std::string record;
        IoStatus status = ReceiveRecord(peer, kMaxServicePacketBytes, record);
        if (status == IoStatus::WouldBlock)
            return true;
        if (status != IoStatus::Done)
            return false;
        std::optional<ServicePacket> packet = DecodeServicePacket(record);
        // A peer may only send messages and requests; a reply or any other kind from it drops the
        // peer.
        if (!packet || (packet->kind != ServicePacket::Kind::Message && packet->kind != ServicePacket::Kind::Request))
            return false;
        bool expectsReply = packet->kind == ServicePacket::Kind::Request;
        std::optional<ServiceDictionary> reply;
        try
        {
            reply = handler(packet->dictionary, expectsReply);
        }
        catch (...)
        {
            // A failing handler answers nothing; the listener goes on.
            ReportEscapedException("The handler of the service at " + socketPath + " failed");
        }
        // The request may have been sent after a Notify that the thread has not taken yet: that message goes first.
        SendNotifications();
        if (reply && expectsReply &&
            !SendRecordWithin(peer, EncodeServicePacket({ServicePacket::Kind::Reply, packet->id, *reply})))
            return false;
    }
    return true;
}

void LocalServiceListener::SendToAll(const std::string& packet)
{
    for (int peer : peers)
        SendRecordWithin(peer, packet);
}

void LocalServiceListener::RemoveSocketFile() const
{
    struct stat status;
    if (::lstat(socketPath.c_str(), &status) == 0 && status.st_ino == socketInode)
        ::unlink(socketPath.c_str());
}
} // namespace Brivane::Platform
