#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace testing_support {

// A listener of the test's own on the management port chosen for an edge,
// that answers the service's probe as an edge would ("get_verbose", then the
// authenticated "set_verbose"), calling beforeFirstAnswer once, before its
// first answer. Under Wine no listener's owner is named, so the service takes
// it for the edge's; on Windows the owner check refuses it before it is asked.
// Its thread owns the socket; it listens until the object goes.
class RivalManagementApi {
public:
    // programDirectory: where the service writes the edge's settings file
    // (with the port), ending with a backslash.
    RivalManagementApi(const std::string& programDirectory, std::function<void()> beforeFirstAnswer);
    ~RivalManagementApi();
    RivalManagementApi(const RivalManagementApi&) = delete;
    RivalManagementApi& operator=(const RivalManagementApi&) = delete;

    // The port it listened on; 0 when it never did.
    USHORT port() const { return port_.load(); }
    int requestsAnswered() const { return answered_.load(); }

private:
    void run(const std::string& settingsPath);

    std::function<void()> beforeFirstAnswer_;
    std::atomic<bool> stopping_{false};
    std::atomic<USHORT> port_{0};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

}  // namespace testing_support
