#pragma once

#include "platform/standins/ServiceDictionary.h"

#include <utility>

namespace Brivane::Platform
{
/// The errors a local-service connection reports to its handlers.
enum class ServiceError
{
    /// The service cannot be reached (missing, refused by the checks) or the connection was cancelled;
    /// the connection is finished.
    ConnectionInvalid,
    /// The service closed the connection or could not take a message; the next send connects anew.
    ConnectionInterrupted,
    /// The service is about to end; an interruption follows.
    TerminationImminent,
};

/// What a reply handler or an event handler receives: a dictionary or an error.
class ServiceObject
{
public:
    explicit ServiceObject(ServiceDictionary dictionary) : dictionary(std::move(dictionary)) {}
    static ServiceObject MakeError(ServiceError error)
    {
        ServiceObject object{ServiceDictionary()};
        object.isError = true;
        object.error = error;
        return object;
    }

    bool IsError() const { return isError; }
    /// Meaningful only when IsError.
    ServiceError GetError() const { return error; }
    /// Empty for an error.
    const ServiceDictionary& GetDictionary() const { return dictionary; }

private:
    bool isError = false;
    ServiceError error = ServiceError::ConnectionInvalid;
    ServiceDictionary dictionary;
};
} // namespace Brivane::Platform
