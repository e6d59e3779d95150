// Prints the milliseconds that this process takes to set up TLS as the updater does when its update manager is
// made, for HTTP servers too: the embedded certificate authorities and the system's (which honour SSL_CERT_FILE).
// The updater benchmark runs it in fresh processes, to tell the TLS set-up's share of the updater's start.

#include "updatemanager/src/network/SSLContextInitializer.h"

#include <chrono>
#include <cstdio>

int main()
{
    const auto start = std::chrono::steady_clock::now();
    const Poco::Brivane::SSLContextInitializer initializer;
    // The context is set up on a thread of its own: until it is there.
    Poco::Brivane::DefaultClientContext();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
    return 0;
}
