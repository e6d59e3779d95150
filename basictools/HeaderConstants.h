/*
 * Holds the fixed texts shared across the system; being inline, each has one definition in the
 * whole program however many units include the header.
 */
#pragma once

#include <string>

// Texts shared by every part of the system.

inline const std::string ProductTypeSoft = "soft";
inline const std::string ProductTypeFirmware = "firmware";
inline const std::string ProductTypeManual = "manual";

inline const std::string PlatformMac = "mac";
inline const std::string PlatformMacArm = "macARM";

inline const std::string DisableAutoUpdateOption = "--disable-auto-update";

inline const std::string HelperServiceName = "InstallHelper";
inline const std::string HelperJobLabel = "com.Brivane.InstallHelper";

inline const std::string XpcServicePrefix = "com.Brivane.";
inline const std::string SocketPathPrefix = "/tmp/Brivane.";
inline const std::string NamedPipePrefix = "\\\\.\\pipe\\Brivane.";

inline const std::string SourceKey = "source";
inline const std::string MessageKey = "message";
inline const std::string ReplyKey = "reply";
inline const std::string NotificationKey = "notif";

// Letters, digits, space and the listed punctuation are accepted in file names, while the
// forbidden set includes both path separators and the double quote.
inline const std::string ValidFileNameChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._- (){}[]&'";
inline const std::string ForbiddenFileNameChars = "+,;:!?=<>#/\\\"";
