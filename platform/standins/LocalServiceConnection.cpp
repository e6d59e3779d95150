/*
 * A client connection to a local service, run by one worker thread that Resume starts. The worker
 * connects, sends queued records when the socket takes them, reads records and matches replies to
 * requests by id. Callers and the worker share the queue, the awaited replies and the state under
 * mutex. Handler calls are gathered into Deliveries under the lock and run after it is released.
 * Cancel and Send wake the worker through the wake pipe.
 */
#include "platform/standins/LocalServiceConnection.h"

#include "platform/EscapedException.h"
#include "platform/SocketIo.h"
#include "platform/standins/LocalServiceDirectory.h"
#include "platform/standins/ServicePacket.h"

namespace Brivane::Platform
{
namespace
{
// Records taken per wake-up, so that a chatty service cannot hold off a cancellation.
constexpr int kMaxRecordsPerRound = 64;
// Without a wake pipe the thread looks at its flags this often.
constexpr int kPollWithoutWakeMs = 10;
} // namespace

LocalServiceConnection::LocalServiceConnection(std::string serviceName, bool privileged)
    : serviceName(std::move(serviceName)), privileged(privileged)
{
}

LocalServiceConnection::~LocalServiceConnection()
{
    Deliveries deliveries;
    {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
        // released lets the worker leave its loop once the cancellation has made the state
        // Invalid.
        released = true;
        // Never resumed: no thread will run the handlers, so they run here.
        if (!worker.joinable())
            UpdateLocked(deliveries);
    }
    // Handlers run after the lock is let go; then the worker is woken from its wait and joined.
    Deliver(deliveries);
    wake.Wake();
    if (worker.joinable())
        worker.join();
    CloseDescriptor(socket);
}

void LocalServiceConnection::SetEventHandler(Handler handler)
{
    eventHandler = std::move(handler);
}

void LocalServiceConnection::Resume()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Starts the worker at most once, and never after the destructor began.
    if (!worker.joinable() && !released)
        worker = std::thread(&LocalServiceConnection::Run, this);
}

bool LocalServiceConnection::IsOwnThread()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Before Resume the thread id is the default one, which matches no running thread, so the
    // answer is false.
    return worker.get_id() == std::this_thread::get_id();
}

void LocalServiceConnection::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
    }
    wake.Wake();
}

void LocalServiceConnection::SendMessage(const ServiceDictionary& message)
{
    Send(message, nullptr);
}

void LocalServiceConnection::SendMessageWithReply(const ServiceDictionary& message, Handler replyHandler)
{
    Send(message, std::move(replyHandler));
}

void LocalServiceConnection::Send(const ServiceDictionary& message, Handler replyHandler)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only a request takes an id from nextId; a plain message carries 0.
        ServicePacket packet{replyHandler ? ServicePacket::Kind::Request : ServicePacket::Kind::Message,
                             replyHandler ? nextId++ : 0, message};
        std::string bytes = EncodeServicePacket(packet);
        // A refused send reaches only a reply handler, through scheduled; a refused message
        // without one is dropped. An oversized packet fails as ConnectionInterrupted, a dead or
        // cancelled connection as ConnectionInvalid.
        if (state == State::Invalid || cancelled || bytes.size() > kMaxServicePacketBytes)
        {
            ServiceError error = bytes.size() > kMaxServicePacketBytes ? ServiceError::ConnectionInterrupted
                                                                       : ServiceError::ConnectionInvalid;
            if (replyHandler)
                scheduled.push_back({std::move(replyHandler), ServiceObject::MakeError(error)});
        }
        else
            queue.push_back({std::move(bytes), packet.id, std::move(replyHandler)});
    }
    wake.Wake();
}

void LocalServiceConnection::Run()
{
    Deliveries deliveries;
    while (true)
    {
        bool wantWrite, finished;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Connects at the start, and after an interruption once there is something to send.
            if (!cancelled && (state == State::Connecting || (state == State::Interrupted && !queue.empty())))
            {
                // Connecting runs without the lock, so Send and Cancel are not held up meanwhile.
                lock.unlock();
                bool opened = Open();
                lock.lock();
                // A service that cannot be reached makes the connection Invalid for good, failing
                // everything queued; a broken connection instead becomes Interrupted.
                if (opened)
                    state = State::Open;
                else
                    EndLocked(State::Invalid, ServiceError::ConnectionInvalid, deliveries);
            }
            UpdateLocked(deliveries);
            // Writability is asked for only with something to send; a connected socket is nearly
            // always writable, so the wait would otherwise return at once every time.
            wantWrite = state == State::Open && !queue.empty();
            // The cancellation the destructor sets always brings the state to Invalid in
            // UpdateLocked, so a released worker ends here.
            finished = released && state == State::Invalid;
        }
        Deliver(deliveries);
        if (finished)
            return;
        Readiness ready;
        // Without a wake pipe nothing interrupts the wait, so it is bounded at 10 ms for the flags
        // to be looked at again.
        if (wake.ReadEnd() < 0)
            WaitForSocketOrWake(socket, wantWrite, -1, ready, kPollWithoutWakeMs);
        else
            WaitForSocketOrWake(socket, wantWrite, wake.ReadEnd(), ready, -1);
        // Drained each round, so an old wake byte does not keep the next wait returning at once.
        wake.Drain();
        // A hang-up is read too: the receive then reports Closed or Failed, which ends the
        // connection as Interrupted.
        if (socket >= 0 && (ready.readable || ready.hangUp))
            ReadPackets(deliveries);
        if (socket >= 0 && ready.writable)
            WritePackets(deliveries);
    }
}

bool LocalServiceConnection::Open()
{
    LocalServicePeer peer;
    std::string problem;
    socket = ConnectToLocalService(serviceName, privileged, peer, problem);
    return socket >= 0;
}

void LocalServiceConnection::UpdateLocked(Deliveries& deliveries)
{
    // A cancellation ends the connection at the first update after it, failing pending and queued
    // replies with ConnectionInvalid.
    if (cancelled && state != State::Invalid)
        EndLocked(State::Invalid, ServiceError::ConnectionInvalid, deliveries);
    if (state == State::Invalid)
    {
        for (Outgoing& outgoing : queue)
        {
            if (outgoing.replyHandler)
                deliveries.push_back(
                    {std::move(outgoing.replyHandler), ServiceObject::MakeError(ServiceError::ConnectionInvalid)});
        }
        queue.clear();
    }
    // Errors that Send recorded under its lock are handed out here, after the connection's own
    // events.
    for (Delivery& delivery : scheduled)
        deliveries.push_back(std::move(delivery));
    scheduled.clear();
}

void LocalServiceConnection::EndLocked(State newState, ServiceError error, Deliveries& deliveries)
{
    CloseDescriptor(socket);
    socket = -1;
    state = newState;
    // The end of the connection is reported before the requests it ends, so that a caller who sees a
    // failed reply finds the connection already marked.
    if (eventHandler)
        deliveries.push_back({eventHandler, ServiceObject::MakeError(error)});
    // Requests already sent fail before those still queued, all with the same error.
    for (auto& [id, handler] : awaitingReply)
        deliveries.push_back({std::move(handler), ServiceObject::MakeError(error)});
    awaitingReply.clear();
    for (Outgoing& outgoing : queue)
    {
        if (outgoing.replyHandler)
            deliveries.push_back({std::move(outgoing.replyHandler), ServiceObject::MakeError(error)});
    }
    queue.clear();
}

void LocalServiceConnection::ReadPackets(Deliveries& deliveries)
{
    // At most 64 records are taken a round; records left keep the socket readable, so the next
    // wait returns at once.
    for (int round = 0; round < kMaxRecordsPerRound; ++round)
    {
        std::string record;
        // The receive runs without the lock; the lock is taken per record only to update the
        // shared state.
        IoStatus status = ReceiveRecord(socket, kMaxServicePacketBytes, record);
        if (status == IoStatus::WouldBlock)
            return;
        std::optional<ServicePacket> packet;
        if (status == IoStatus::Done)
            packet = DecodeServicePacket(record);
        std::lock_guard<std::mutex> lock(mutex);
        // Closed, Failed and an undecodable record all end the connection as Interrupted.
        if (!packet)
        {
            EndLocked(State::Interrupted, ServiceError::ConnectionInterrupted, deliveries);
            return;
        }
        // A reply whose id is not awaited is dropped; a termination notice reaches the event
        // handler as an error and leaves the connection open.
        if (packet->kind == ServicePacket::Kind::Reply)
        {
            auto waiting = awaitingReply.find(packet->id);
            if (waiting != awaitingReply.end())
            {
                deliveries.push_back({std::move(waiting->second), ServiceObject(std::move(packet->dictionary))});
                awaitingReply.erase(waiting);
            }
        }
        else if (packet->kind == ServicePacket::Kind::TerminationImminent && eventHandler)
            deliveries.push_back({eventHandler, ServiceObject::MakeError(ServiceError::TerminationImminent)});
        else if (packet->kind == ServicePacket::Kind::Message && eventHandler)
            deliveries.push_back({eventHandler, ServiceObject(std::move(packet->dictionary))});
    }
}

void LocalServiceConnection::WritePackets(Deliveries& deliveries)
{
    // The lock is held throughout, so no Send or Cancel comes between a record going out and its
    // handler moving to awaitingReply.
    std::lock_guard<std::mutex> lock(mutex);
    while (!queue.empty() && !cancelled)
    {
        IoStatus status = SendRecord(socket, queue.front().packet);
        if (status == IoStatus::WouldBlock)
            return;
        if (status != IoStatus::Done)
        {
            EndLocked(State::Interrupted, ServiceError::ConnectionInterrupted, deliveries);
            return;
        }
        // A request's handler waits for its reply only once the record has gone out; until then, a
        // failure finds it in the queue.
        if (queue.front().replyHandler)
            awaitingReply.emplace(queue.front().id, std::move(queue.front().replyHandler));
        queue.pop_front();
    }
}

void LocalServiceConnection::Deliver(Deliveries& deliveries)
{
    for (Delivery& delivery : deliveries)
    {
        // A handler's exception ends that handler only: the connection and the handlers after it go on.
        try
        {
            delivery.handler(delivery.object);
        }
        catch (...)
        {
            ReportEscapedException("A handler of the connection to " + serviceName + " failed");
        }
    }
    deliveries.clear();
}
} // namespace Brivane::Platform
