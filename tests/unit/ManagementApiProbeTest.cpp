// Whom the management API talks to. A listener of the test's own plays the
// edge (the stand-in edge's API, served in process) and records every request
// it gets; the listener table that names the port's owner is the test's. Nothing
// may reach a listener the table does not name as the edge's: it would learn
// the password, or could answer for the edge.
#include "ApiServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "n3n/ManagementApi.h"
#include "n3n/ManagementPort.h"

namespace {

using N3NHelper::ManagementApi;
using N3NHelper::TcpListener;

const DWORD edgePid = 1234;
const DWORD rivalPid = 4321;
const char* const password = "0123456789abcdef0123456789abcdef0123456789abcdef";

// The edge's API on [::1] at a port of the system's choice, served by a thread
// of its own, which makes, uses and closes the socket. Every request it gets is
// recorded as "<method> password <none|accepted|refused>".
class PlayedEdge {
public:
    PlayedEdge()
    {
        std::promise<USHORT> listening;
        std::future<USHORT> port = listening.get_future();
        server_ = std::thread([this, &listening] {
            stand_in::ApiServer server;
            int error = 0;
            if (!server.listen(0, error)) {
                listening.set_value(0);
                return;
            }
            listening.set_value(server.port());
            stand_in::ApiState state;
            server.serve(
                password, state,
                [this](const stand_in::ApiAnswer& answer) {
                    const std::lock_guard<std::mutex> guard(lock_);
                    requests_.push_back(answer.method + " password " +
                                        stand_in::passwordSeenText(answer.password));
                },
                [this] { return !ending_.load(); });
        });
        port_ = port.get();
    }

    ~PlayedEdge()
    {
        ending_.store(true);
        server_.join();
    }

    USHORT port() const { return port_; }

    std::vector<std::string> requests() const
    {
        const std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }

private:
    USHORT port_ = 0;
    std::atomic<bool> ending_{false};
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread server_;
};

struct ListenerCase {
    const char* name;
    bool tableRead;              // whether the table can be read at all
    std::vector<DWORD> owners;   // the pids the table names on the port
    bool namesOwners;            // whether the system names owners at all
    ManagementApi::Probe probe;
    DWORD foreignPid;
    bool edgeReached;
};

void PrintTo(const ListenerCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManagementApiListener : public ::testing::TestWithParam<ListenerCase> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(N3NHelper::startWinsock()) << GetLastError(); }
};

// Probing, reading the state and asking to stop all look at the table first:
// either the edge gets every call, with the password on set_verbose and stop
// alone, or the listener gets nothing at all.
TEST_P(ManagementApiListener, GetsTheCallsOnlyWhenTheTableNamesTheEdgeAlone)
{
    const ListenerCase& c = GetParam();
    const PlayedEdge edge;
    ASSERT_NE(edge.port(), 0);
    std::vector<TcpListener> rows;
    for (DWORD pid : c.owners) {
        TcpListener row = {};
        row.address[15] = 1;  // ::1
        row.port = edge.port();
        row.ownerPid = pid;
        rows.push_back(row);
    }
    N3NHelper::ListenerTable table;
    table.read = [&](std::vector<TcpListener>& listeners) {
        listeners = rows;
        return c.tableRead;
    };
    table.namesOwners = c.namesOwners;
    ManagementApi api(edge.port(), password, edgePid, table);

    EXPECT_EQ(api.probe(), c.probe);
    EXPECT_EQ(api.foreignPid(), c.foreignPid);
    N3NHelper::EdgeState state;
    EXPECT_EQ(api.readState(state), c.edgeReached);
    api.requestStop();

    const std::vector<std::string> expected =
        c.edgeReached ? std::vector<std::string>{"get_verbose password none", "set_verbose password accepted",
                                                 "get_info password none", "get_supernodes password none",
                                                 "stop password accepted"}
                      : std::vector<std::string>{};
    EXPECT_EQ(edge.requests(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ManagementApiListener,
    ::testing::Values(
        ListenerCase{"OwnedByTheEdge", true, {edgePid}, true, ManagementApi::Probe::Ready, 0, true},
        ListenerCase{"OwnedByAnotherProcess", true, {rivalPid}, true, ManagementApi::Probe::ForeignListener,
                     rivalPid, false},
        ListenerCase{"AnotherProcessBesideTheEdge", true, {edgePid, rivalPid}, true,
                     ManagementApi::Probe::ForeignListener, rivalPid, false},
        ListenerCase{"NoOwnerWhereOwnersAreNamed", true, {0}, true, ManagementApi::Probe::ForeignListener, 0,
                     false},
        // Wine's table: no owner for anyone, this process's own listener included.
        ListenerCase{"NoOwnerWhereNoneIsNamed", true, {0}, false, ManagementApi::Probe::Ready, 0, true},
        ListenerCase{"NotListedYet", true, {}, true, ManagementApi::Probe::NotYet, 0, false},
        ListenerCase{"TableUnreadable", false, {edgePid}, true, ManagementApi::Probe::NotYet, 0, false}),
    testing_support::CaseName());

}  // namespace
