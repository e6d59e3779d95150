/*
 * Shared pieces of the message clients: handing a notification to its callback without letting an
 * exception out of the transport's thread, and renaming the sender.
 */
#include "ipc/IMessageClient.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"

namespace Brivane::IPC
{
void DeliverNotification(const NotificationCallback& callback, const std::string& text, const char* client)
{
    try
    {
        callback(text);
    }
    catch (...)
    {
        Log("install", LogLevel::Error, "Notification callback of the ", client,
            " client failed: ", CurrentExceptionText());
    }
}

void IMessageClient::SetSourceName(const std::string& name)
{
    sourceName = name;
}
} // namespace Brivane::IPC
